// A machine's NC program editor: QScintilla without gutter or folding,
// coloured by NcLexer, holding the program as lines.
//
// Lines: every line of the program is followed by a line break in the
// editor's text, as in the file it came from; the empty line after the last
// break is not a program line. An editor whose text is empty holds no line.
// Lines are counted from 1.
//
// What the operator types: the letters a to z go in as A to Z. Any change the
// operator makes (typing, pasting, cutting, dropping text, Replace) is
// reported with operator_edited(); changes made through the line operations
// below are not, and they do not go into the undo history.
//
// Threads: UI thread only (WindowWorkspace carries other threads' calls
// here).
#pragma once

#include <Qsci/qsciscintilla.h>
#include <QStringList>

namespace dnc
{

class NcLexer;

class NcEditor : public QsciScintilla
{
    Q_OBJECT
public:
    explicit NcEditor(QWidget *parent = nullptr);

    NcLexer *nc_lexer() const { return lexer_; }

    // ---- the program as lines ----
    int line_count() const;
    // Empty for a line outside 1..line_count().
    QString line(int line) const;
    QStringList lines() const;
    void set_lines(const QStringList &lines);
    // One change for all of them, however many.
    void append_lines(const QStringList &lines);
    void replace_line(int line, const QString &text);
    void clear_lines();
    // The whole text replaced as one change of the operator's (it can be
    // undone and counts as unsaved), e.g. after renumbering.
    void replace_all_lines_as_edit(const QStringList &lines);
    // The line of the cursor, from 1.
    int cursor_line() const;

    // ---- where a transfer is ----
    // The active-line marker on `line` (from 1), scrolled into view; 0 or a
    // line beyond the text removes it.
    void mark_line(int line);
    int marked_line() const { return marked_line_; }
    // The cursor to the start of `line`, scrolled into view.
    void move_cursor_to_line(int line);

    // ---- look ----
    // 12-point text when large, else 9-point; bold or not.
    void set_text_font(bool large, bool bold);
    // Text colour and background of the uncoloured text.
    void set_default_colours(const QColor &text, const QColor &paper);

signals:
    // The operator changed the text.
    void operator_edited();
    // The text changed in any way (the operator or the line operations).
    void content_changed();
    // The operator clicked into line `line` (from 1).
    void line_clicked(int line);
    // Local files were dropped onto the editor; `source` is the widget the
    // drag started in (null when it came from another program).
    void files_dropped(const QStringList &paths, QObject *source);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Runs a change of the line operations: writable for the moment, not
    // recorded for undo, not reported as the operator's.
    template <typename Change> void program_change(Change change);
    void text_modified(int type);
    QString range_text(int start, int end) const;
    int text_length() const;

    NcLexer *lexer_ = nullptr;
    bool program_changing_ = false;
    int marked_line_ = 0;
};

// The local file paths a drag carries; empty when it carries none.
QStringList dropped_file_paths(const QMimeData *mime);

} // namespace dnc
