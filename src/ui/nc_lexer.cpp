/*
 * Colours NC text for QScintilla by mapping each display code from DisplayLine to one of 128
 * styles, whose colour, bold flag and background are read back from the style number by
 * parts_of_style() when QScintilla asks defaultColor(), defaultPaper() and defaultFont(). The
 * editor calls styleText() for byte ranges it is about to draw; it walks the lines of the range,
 * gets a code string from DisplayLine indexed like the line's characters, and styles runs of equal
 * style measured in UTF-8 bytes. The DisplayState from state_source_ decides whether anything is
 * coloured at all, and last_state_ with styled_once_ lets restyle_if_changed() skip work when none
 * of the fields it compares changed.
 */
#include "ui/nc_lexer.h"

#include <Qsci/qsciscintilla.h>
#include <algorithm>

namespace dnc
{

namespace
{

// Only the fields styleText() reads are compared, so a change to any other DisplayState field
// causes no restyle.
bool same_state(const DisplayState &a, const DisplayState &b)
{
    return a.UseColorHighlight == b.UseColorHighlight && a.editor_bold == b.editor_bold &&
           a.punching == b.punching && a.global_ignore_editor_click == b.global_ignore_editor_click &&
           a.auto_dnc_flag == b.auto_dnc_flag;
}

struct StyleParts {
    int colour = 0;
    bool bold = false;
    int back = 0;
};

StyleParts parts_of_style(int style)
{
    const int n = style - NcLexer::kFirstCodeStyle;
    // Inverse of style_of_code(): style 98 gives n = 58, colour 58 / 16 = 3, bold (58 / 8) % 2 =
    // 1, background 58 % 8 = 2.
    return StyleParts{n / 16, (n / 8) % 2 == 1, n % 8};
}

bool is_code_style(int style)
{
    return style >= NcLexer::kFirstCodeStyle && style <= NcLexer::kLastCodeStyle;
}

// Bytes the character takes in the editor's UTF-8 text.
int utf8_length(char16_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    return 3; // a surrogate half counts 2 of a pair's 4 bytes
}

} // namespace

int NcLexer::style_of_code(int code)
{
    // Negative codes count as 0 and colour and background are clamped to 0 to 7, so every code
    // lands in 40..167, i.e. kFirstCodeStyle..kLastCodeStyle.
    const DisplayCodeParts parts = decode_display_code(std::max(code, 0));
    const int colour = std::clamp(parts.color, 0, 7);
    const int back = std::clamp(parts.back_color, 0, 7);
    return kFirstCodeStyle + colour * 16 + (parts.bold ? 8 : 0) + back;
}

NcLexer::NcLexer(QObject *parent) : QsciLexerCustom(parent) {}

void NcLexer::set_rules(const HighlightRules &rules)
{
    rules_ = rules;
    // Restyling makes the new rules take effect on the lines shown.
    restyle();
}

void NcLexer::set_state_source(std::function<DisplayState()> source)
{
    state_source_ = std::move(source);
}

DisplayState NcLexer::current_state() const
{
    // Without a source a default DisplayState is used.
    return state_source_ ? state_source_() : DisplayState{};
}

void NcLexer::set_default_colours(const QColor &text, const QColor &paper)
{
    text_colour_ = text;
    paper_colour_ = paper;
    announce_styles();
}

void NcLexer::set_base_font(const QFont &font)
{
    font_ = font;
    announce_styles();
}

void NcLexer::announce_styles()
{
    // QsciLexer keeps a copy of every style's look once it was asked for
    // it; the copies are replaced here, and the editor follows them.
    setDefaultColor(text_colour_);
    setDefaultFont(font_);
    setDefaultPaper(paper_colour_);
    // Only styles with a description, the plain style and the code styles, are pushed, so 1 to 39
    // are skipped.
    for (int style = 0; style <= kLastCodeStyle; ++style) {
        if (description(style).isEmpty())
            continue;
        setColor(defaultColor(style), style);
        setPaper(defaultPaper(style), style);
        setFont(defaultFont(style), style);
    }
}

QString NcLexer::description(int style) const
{
    if (style == kPlainStyle)
        return QStringLiteral("Plain");
    if (is_code_style(style))
        return QStringLiteral("Code %1").arg(style);
    return {};
}

QColor NcLexer::defaultColor(int style) const
{
    if (!is_code_style(style))
        return text_colour_;
    const auto rgb = color_rgb(parts_of_style(style).colour);
    // A colour index without an RGB value from color_rgb() falls back to the editor's own text
    // colour, as do all non-code styles.
    return rgb ? QColor::fromRgb(QRgb(*rgb)) : text_colour_;
}

QColor NcLexer::defaultPaper(int style) const
{
    if (!is_code_style(style))
        return paper_colour_;
    const auto rgb = color_rgb(parts_of_style(style).back);
    return rgb ? QColor::fromRgb(QRgb(*rgb)) : paper_colour_;
}

QFont NcLexer::defaultFont(int style) const
{
    QFont font = font_;
    if (is_code_style(style))
        font.setBold(parts_of_style(style).bold);
    return font;
}

// Backgrounds stop at the last character of a line instead of filling to the window edge.
bool NcLexer::defaultEolFill(int) const
{
    return false;
}

void NcLexer::restyle_if_changed()
{
    const DisplayState state = current_state();
    // The first call always gets past this check; later ones only when a compared field differs.
    if (styled_once_ && same_state(state, last_state_))
        return;
    // Without colouring every line is plain in any state: nothing to redo.
    const bool colouring = state.UseColorHighlight || last_state_.UseColorHighlight;
    // last_state_ is updated even when nothing is redone, so the next comparison starts from this
    // state.
    last_state_ = state;
    if (colouring)
        restyle();
}

void NcLexer::restyle()
{
    QsciScintilla *ed = editor();
    if (!ed)
        return;
    // Marks the whole text as not coloured; the editor asks again for the
    // lines it draws.
    ed->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, 0L, 0L);
    ed->viewport()->update();
}

void NcLexer::styleText(int start, int end)
{
    QsciScintilla *ed = editor();
    if (!ed || end <= start)
        return;
    const DisplayState state = current_state();
    // Recording the state here lets restyle_if_changed() compare against what was actually drawn.
    last_state_ = state;
    styled_once_ = true;
    startStyling(start);
    // Everything is plain while colour highlighting is off or while punching,
    // global_ignore_editor_click or auto_dnc_flag is set.
    const bool plain = !state.UseColorHighlight || state.punching ||
                       state.global_ignore_editor_click || state.auto_dnc_flag;
    if (plain) {
        setStyling(end - start, kPlainStyle);
        return;
    }

    const int length = int(ed->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
    const int first_line = int(ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, start));
    const int last_line = int(ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, end - 1));
    int position = start;
    for (int line = first_line; line <= last_line && position < end; ++line) {
        const int line_start =
            int(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line));
        const int line_end =
            int(ed->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, line));
        // The next line's start, or the text length on the last line, marks where this line's
        // break bytes end.
        const int next_line =
            line + 1 < ed->lines()
                ? int(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line + 1))
                : length;
        const int text_end = std::min(line_end, end);
        if (line_start < position) {
            // The range began inside this line: the rest of it stays plain.
            if (text_end > position)
                setStyling(text_end - position, kPlainStyle);
        } else if (text_end > position) {
            // ed->text(line) includes the break, which is chopped so DisplayLine sees only the
            // line's characters.
            QString body = ed->text(line);
            while (body.endsWith(QLatin1Char('\n')) || body.endsWith(QLatin1Char('\r')))
                body.chop(1);
            const std::optional<QString> codes = DisplayLine(rules_, state, body);
            int run_style = kPlainStyle;
            int run_bytes = 0;
            // budget caps the bytes styled at text_end, even when a character's UTF-8 length would
            // run past it.
            int budget = text_end - position;
            for (qsizetype i = 0; i < body.size() && budget > 0; ++i) {
                // Without codes the whole line is plain; otherwise code i gives the style of
                // character i.
                const int style = codes ? style_of_code(codes->at(i).unicode()) : kPlainStyle;
                const int bytes = std::min(utf8_length(body.at(i).unicode()), budget);
                // Neighbouring characters of the same style share one setStyling() call; e.g.
                // codes for A, A, B give a run of two characters and then one.
                if (style != run_style && run_bytes > 0) {
                    setStyling(run_bytes, run_style);
                    run_bytes = 0;
                }
                run_style = style;
                run_bytes += bytes;
                budget -= bytes;
            }
            if (run_bytes > 0)
                setStyling(run_bytes, run_style);
            // Bytes left in the budget are styled plain, so the styling always reaches text_end
            // before the break is handled.
            if (budget > 0)
                setStyling(budget, kPlainStyle);
        }
        position = std::max(position, text_end);
        // The line end.
        const int eol_end = std::min(next_line, end);
        // Line break bytes are always plain.
        if (eol_end > position) {
            setStyling(eol_end - position, kPlainStyle);
            position = eol_end;
        }
    }
    // Whatever the loop did not reach is styled plain, so exactly end - start bytes are styled
    // from start.
    if (position < end)
        setStyling(end - position, kPlainStyle);
}

} // namespace dnc
