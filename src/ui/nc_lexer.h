// The colouring of the NC editor: a QScintilla lexer that asks DisplayLine
// for each line the editor is about to draw and paints its display codes
// (text colour, bold, background). Set on the editor before any text is
// loaded, so that only the lines that are shown are ever coloured.
//
// Styles: 0 is the plain text (no colouring); a display code is drawn with
// style kFirstCodeStyle + colour x 16 + bold x 8 + background, which keeps
// clear of the styles QScintilla reserves (32 to 39).
//
// Threads: UI thread.
#pragma once

#include "nc/syntax_highlight.h"

#include <Qsci/qscilexercustom.h>
#include <QColor>
#include <QFont>
#include <functional>

namespace dnc
{

class NcLexer : public QsciLexerCustom
{
    Q_OBJECT
public:
    static constexpr int kPlainStyle = 0;
    static constexpr int kFirstCodeStyle = 40;
    static constexpr int kLastCodeStyle = kFirstCodeStyle + 8 * 16 - 1;

    // The style that draws a display code.
    static int style_of_code(int code);

    explicit NcLexer(QObject *parent = nullptr);

    // The rules and the options and machine state DisplayLine needs; asked
    // for every time lines are coloured.
    void set_rules(const HighlightRules &rules);
    void set_state_source(std::function<DisplayState()> source);

    // The editor's own text colour, background and font; colour index 0
    // draws with these.
    void set_default_colours(const QColor &text, const QColor &paper);
    void set_base_font(const QFont &font);

    // Colours the lines again when the options or the machine state that
    // decide the colouring changed (a send started or ended, the editor
    // became read-only, new rules). Only the lines shown are coloured now;
    // the rest when they come into view.
    void restyle_if_changed();
    void restyle();

    // QsciLexer
    const char *language() const override { return "NC"; }
    QString description(int style) const override;
    void styleText(int start, int end) override;
    QColor defaultColor(int style) const override;
    QColor defaultPaper(int style) const override;
    QFont defaultFont(int style) const override;
    bool defaultEolFill(int style) const override;

private:
    DisplayState current_state() const;
    void announce_styles();

    HighlightRules rules_{};
    std::function<DisplayState()> state_source_;
    DisplayState last_state_{};
    bool styled_once_ = false;
    QColor text_colour_ = Qt::black;
    QColor paper_colour_ = Qt::white;
    QFont font_;
};

} // namespace dnc
