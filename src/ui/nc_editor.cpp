/*
 * Wraps a QScintilla editor so the program is handled as a list of lines, each ending in '\n',
 * with line numbers from 1 translated to Scintilla's 0-based lines and byte positions. Every
 * change made by code goes through program_change(), which makes the editor writable for the
 * moment, turns off undo recording and change notifications, and then emits a single
 * content_changed(). Operator edits reach text_modified() through the SCN_MODIFIED connection,
 * which reports operator_edited() only while program_changing_ is false. The key, mouse and drag
 * handlers uppercase typed letters, report clicked lines and turn dropped local files into
 * files_dropped().
 */
#include "ui/nc_editor.h"

#include "ui/nc_lexer.h"

#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace dnc
{

namespace
{

// Marker number of the line a transfer has reached.
constexpr int kActiveLineMarker = 1;

const QColor kActiveLineColour(0xff, 0xd8, 0x4d);
const QColor kCaretLineColour(0xd6, 0xe8, 0xff);

// Joins the lines into UTF-8 with a '\n' after each one, plus a leading '\n' when break_first is
// set; e.g. {"G0", "M30"} with break_first gives "\nG0\nM30\n". The reserve counts UTF-16 units,
// so for non-ASCII text the buffer may still grow.
QByteArray program_bytes(const QStringList &lines, bool break_first)
{
    qsizetype size = break_first ? 1 : 0;
    for (const QString &line : lines)
        size += line.size() + 1;
    QByteArray bytes;
    bytes.reserve(size);
    if (break_first)
        bytes.append('\n');
    for (const QString &line : lines) {
        bytes.append(line.toUtf8());
        bytes.append('\n');
    }
    return bytes;
}

} // namespace

// Only URLs naming local files are kept, so a drag carrying nothing but remote URLs gives an empty
// list and is handled as an ordinary drag.
QStringList dropped_file_paths(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

NcEditor::NcEditor(QWidget *parent) : QsciScintilla(parent)
{
    // In UTF-8 mode Scintilla positions are byte offsets, which is what text_length(),
    // range_text() and the lexer's byte counts work in.
    setUtf8(true);
    // Unix line ends, with pasted line ends converted, keep '\n' as the break that lines() and
    // append_lines() look for.
    setEolMode(EolUnix);
    SendScintilla(SCI_SETPASTECONVERTENDINGS, 1L);
    // Margins 0 to 4 get zero width, so no gutter is drawn and the active line is shown by
    // background colour instead.
    for (int margin = 0; margin < 5; ++margin)
        setMarginWidth(margin, 0);
    setFolding(NoFoldStyle);
    setWrapMode(WrapNone);
    setAutoIndent(false);
    setBraceMatching(NoBraceMatch);
    setAutoCompletionSource(AcsNone);
    setCaretLineVisible(true);
    setCaretLineBackgroundColor(kCaretLineColour);
    // The horizontal scroll bar follows the longest line shown so far
    // instead of measuring the whole program.
    SendScintilla(SCI_SETSCROLLWIDTH, 1L);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1L);
    // A Background marker colours the whole line instead of drawing a symbol, since there is no
    // margin to draw one in.
    markerDefine(Background, kActiveLineMarker);
    setMarkerBackgroundColor(kActiveLineColour, kActiveLineMarker);
    // Only text changes are reported; styling and markers are not needed.
    SendScintilla(SCI_SETMODEVENTMASK, long(SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT));

    // The lexer comes before any text, so colouring stays with the lines
    // that are shown.
    lexer_ = new NcLexer(this);
    // set_text_font() and set_default_colours() both use lexer_, so they must come after it is
    // created.
    set_text_font(false, false);
    set_default_colours(Qt::black, Qt::white);
    setLexer(lexer_);

    // Only the modification type is passed on; the other SCN_MODIFIED arguments are ignored.
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int, int type, const char *, int, int, int, int, int, int, int) {
                text_modified(type);
            });
}

void NcEditor::text_modified(int type)
{
    // The type is checked again so that any notification outside insert and delete is ignored.
    if (!(type & (SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT)))
        return;
    emit content_changed();
    // program_changing_ is true only inside program_change(), so line operations are never
    // reported as the operator's edits.
    if (!program_changing_)
        emit operator_edited();
}

template <typename Change> void NcEditor::program_change(Change change)
{
    // The read-only state is remembered so it can be lifted for the change and put back
    // afterwards.
    const bool read_only = isReadOnly();
    program_changing_ = true;
    if (read_only)
        SendScintilla(SCI_SETREADONLY, 0L);
    // With undo collection off and the buffer emptied afterwards, the operator cannot undo back
    // into text loaded or appended by the code.
    SendScintilla(SCI_SETUNDOCOLLECTION, 0L);
    // No change notification while the program changes: each one costs time
    // in proportion to the whole text (the accessibility layer measures
    // the position), which would make every received batch slower than the
    // last. One content_changed() stands for the whole change.
    SendScintilla(SCI_SETMODEVENTMASK, 0L);
    change();
    // The event mask is restored so that later operator edits reach text_modified() again.
    SendScintilla(SCI_SETMODEVENTMASK, long(SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT));
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1L);
    if (read_only)
        SendScintilla(SCI_SETREADONLY, 1L);
    program_changing_ = false;
    // Emitted after program_changing_ is cleared, once per change however many lines it touched.
    emit content_changed();
}

int NcEditor::text_length() const
{
    // The length is in bytes, not characters, because the editor is in UTF-8 mode.
    return int(SendScintilla(SCI_GETLENGTH));
}

QString NcEditor::range_text(int start, int end) const
{
    if (end <= start)
        return {};
    // SCI_GETRANGEPOINTER gives a pointer into Scintilla's buffer for the byte range, which is
    // converted at once; a null pointer gives an empty string.
    const auto *bytes = reinterpret_cast<const char *>(
        SendScintilla(SCI_GETRANGEPOINTER, static_cast<unsigned long>(start), long(end - start)));
    return bytes ? QString::fromUtf8(bytes, end - start) : QString();
}

int NcEditor::line_count() const
{
    const int length = text_length();
    // Empty text holds no program line even though Scintilla counts one line there.
    if (length == 0)
        return 0;
    const int lines = int(SendScintilla(SCI_GETLINECOUNT));
    const int last_start = int(SendScintilla(SCI_POSITIONFROMLINE, lines - 1));
    // With "G0\nM30\n" (length 7) Scintilla reports 3 lines and the third starts at 7, equal to
    // the length, so 2 is returned; with "G0\nM30" the last line starts at 3, not 6, so the answer
    // is also 2.
    return last_start == length ? lines - 1 : lines;
}

QString NcEditor::line(int line) const
{
    if (line < 1 || line > line_count())
        return {};
    const int start = int(SendScintilla(SCI_POSITIONFROMLINE, line - 1));
    // The line end position stops before the break, so the returned text carries no '\n'.
    const int end = int(SendScintilla(SCI_GETLINEENDPOSITION, line - 1));
    return range_text(start, end);
}

QStringList NcEditor::lines() const
{
    const int length = text_length();
    if (length == 0)
        return {};
    // One pass over the whole buffer through SCI_GETCHARACTERPOINTER, splitting at each '\n' and
    // dropping a '\r' just before it, avoids asking Scintilla line by line.
    const auto *bytes = static_cast<const char *>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    QStringList result;
    result.reserve(line_count());
    qsizetype start = 0;
    for (qsizetype i = 0; i < length; ++i) {
        if (bytes[i] != '\n')
            continue;
        qsizetype end = i;
        if (end > start && bytes[end - 1] == '\r')
            --end;
        result.append(QString::fromUtf8(bytes + start, end - start));
        start = i + 1;
    }
    // Text after the last break becomes a final line; a trailing break adds none, which matches
    // line_count().
    if (start < length)
        result.append(QString::fromUtf8(bytes + start, length - start));
    return result;
}

void NcEditor::set_lines(const QStringList &lines)
{
    const QByteArray bytes = program_bytes(lines, false);
    program_change([&] {
        SendScintilla(SCI_CLEARALL);
        SendScintilla(SCI_APPENDTEXT, bytes.size(), bytes.constData());
    });
    // marked_line_ is reset because the whole text was replaced.
    marked_line_ = 0;
}

void NcEditor::append_lines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const int length = text_length();
    // When the text does not end in '\n', a break is put in first so the new lines do not join the
    // last existing one; e.g. "G0" plus {"M30"} becomes "G0\nM30\n".
    const bool break_first =
        length > 0 && SendScintilla(SCI_GETCHARAT, long(length - 1)) != long('\n');
    const QByteArray bytes = program_bytes(lines, break_first);
    // A single SCI_APPENDTEXT carries the whole batch, so one content_changed() is emitted
    // whatever the number of lines.
    program_change([&] { SendScintilla(SCI_APPENDTEXT, bytes.size(), bytes.constData()); });
}

void NcEditor::replace_line(int line, const QString &text)
{
    if (line < 1 || line > line_count())
        return;
    // The target spans the line's text without its break, so the break stays and the line count is
    // unchanged as long as text holds no break of its own.
    const int start = int(SendScintilla(SCI_POSITIONFROMLINE, line - 1));
    const int end = int(SendScintilla(SCI_GETLINEENDPOSITION, line - 1));
    const QByteArray bytes = text.toUtf8();
    program_change([&] {
        SendScintilla(SCI_SETTARGETSTART, long(start));
        SendScintilla(SCI_SETTARGETEND, long(end));
        SendScintilla(SCI_REPLACETARGET, bytes.size(), bytes.constData());
    });
}

void NcEditor::clear_lines()
{
    program_change([&] { SendScintilla(SCI_CLEARALL); });
    marked_line_ = 0;
}

void NcEditor::replace_all_lines_as_edit(const QStringList &lines)
{
    const QByteArray bytes = program_bytes(lines, false);
    // This bypasses program_change(): the replacement is recorded as one undo action and its
    // notifications reach text_modified(), so it is reported as operator_edited().
    beginUndoAction();
    SendScintilla(SCI_SETTARGETSTART, 0L);
    SendScintilla(SCI_SETTARGETEND, long(text_length()));
    SendScintilla(SCI_REPLACETARGET, bytes.size(), bytes.constData());
    endUndoAction();
}

int NcEditor::cursor_line() const
{
    int line = 0;
    int index = 0;
    getCursorPosition(&line, &index);
    // getCursorPosition() gives a 0-based line, hence the added 1.
    return line + 1;
}

void NcEditor::mark_line(int line)
{
    // The old marker is always removed first, so at most one line is marked and an out-of-range
    // line simply clears it.
    markerDeleteAll(kActiveLineMarker);
    marked_line_ = 0;
    if (line < 1 || line > std::max(line_count(), 1))
        return;
    markerAdd(line - 1, kActiveLineMarker);
    marked_line_ = line;
    ensureLineVisible(line - 1);
}

void NcEditor::move_cursor_to_line(int line)
{
    if (line < 1)
        return;
    setCursorPosition(line - 1, 0);
    ensureLineVisible(line - 1);
}

void NcEditor::set_text_font(bool large, bool bold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(large ? 12 : 9);
    font.setBold(bold);
    setFont(font);
    // The lexer gets the same font so coloured styles match the uncoloured text.
    lexer_->set_base_font(font);
}

void NcEditor::set_default_colours(const QColor &text, const QColor &paper)
{
    setColor(text);
    setPaper(paper);
    lexer_->set_default_colours(text, paper);
}

void NcEditor::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    const bool command =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Only a single letter a to z with no Control, Alt or Meta modifier is rewritten; shortcuts
    // such as Ctrl+A and other characters pass through unchanged.
    if (!command && text.size() == 1 && text.at(0) >= u'a' && text.at(0) <= u'z') {
        // A copy of the event carries the uppercase text, and its accepted state is copied back to
        // the original event.
        QKeyEvent upper(event->type(), event->key(), event->modifiers(), text.toUpper(),
                        event->isAutoRepeat(), ushort(event->count()));
        QsciScintilla::keyPressEvent(&upper);
        event->setAccepted(upper.isAccepted());
        return;
    }
    QsciScintilla::keyPressEvent(event);
}

void NcEditor::mouseReleaseEvent(QMouseEvent *event)
{
    // The base handler runs first so the cursor has already moved to the click before
    // cursor_line() reads it.
    QsciScintilla::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit line_clicked(cursor_line());
}

void NcEditor::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepting drags of local files here is what lets dropEvent() receive them; any other drag,
    // such as dragged text, is left to QScintilla.
    if (!dropped_file_paths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QsciScintilla::dragEnterEvent(event);
}

void NcEditor::dragMoveEvent(QDragMoveEvent *event)
{
    if (!dropped_file_paths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QsciScintilla::dragMoveEvent(event);
}

void NcEditor::dropEvent(QDropEvent *event)
{
    const QStringList paths = dropped_file_paths(event->mimeData());
    if (paths.isEmpty()) {
        QsciScintilla::dropEvent(event);
        return;
    }
    // The files are not inserted as text; the receiver of files_dropped() decides what happens,
    // and source tells drags from this program apart from outside ones.
    event->acceptProposedAction();
    emit files_dropped(paths, event->source());
}

} // namespace dnc
