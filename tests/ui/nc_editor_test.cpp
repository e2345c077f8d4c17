// The editor's colouring: the display codes of DisplayLine drawn as styles,
// and no colouring while the machine sends.
#include "engine/machine.h"
#include "ui/nc_editor.h"
#include "ui/nc_lexer.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

// The style of every character of line 1, after the editor coloured it.
QList<int> styles_of_first_line(NcEditor &editor)
{
    // SCI_COLOURISE from 0 to -1 styles the whole document at once, so the styles read next are
    // current. Positions count from the start of the document, so with a one-line document indices
    // 0 to length-1 are that line.
    editor.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
    QList<int> styles;
    const int length = editor.line(1).size();
    for (int i = 0; i < length; ++i)
        styles << int(
            editor.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(i)));
    return styles;
}

// The expected styles follow "G01 X1.5 Y-2.0 (CUT)": four base characters for "G01 ", five X
// characters for "X1.5 " including the space after it, six Y characters for "Y-2.0 ", then five
// comment characters for "(CUT)", making 20 in all. The colour names are expected to map to RGB:
// clRed to (255,0,0) and clYellow to (255,255,0).
TEST(NcEditorColouring, AddressWordsAndCommentsGetTheirRulesColours)
{
    WindowFixture f({"Mill 1"}, false,
                    "UseColorHighlight=1\nAddress1=X\nColor1=clRed\nAddress2=Y\nColor2=clBlue\n"
                    "Bold2=1\nCommentColor=clFuchsia\nCommentBackColor=clYellow");
    MainWindow &w = f.open();
    NcEditor &editor = *w.editor(0);
    editor.set_lines({"G01 X1.5 Y-2.0 (CUT)"});
    const int base = NcLexer::style_of_code(0);
    const int x = NcLexer::style_of_code(100);
    const int y = NcLexer::style_of_code(410);
    const int comment = NcLexer::style_of_code(503);
    const QList<int> expected{base, base,    base,    base,    x,       x,      x,
                              x,    x,       y,       y,       y,       y,      y,
                              y,    comment, comment, comment, comment, comment};
    EXPECT_EQ(styles_of_first_line(editor), expected);
    EXPECT_EQ(editor.nc_lexer()->color(x), QColor(255, 0, 0));
    EXPECT_EQ(editor.nc_lexer()->paper(comment), QColor(255, 255, 0));
    EXPECT_TRUE(editor.nc_lexer()->font(y).bold());

    // While the machine sends, lines are drawn plainly.
    w.machine(0)->record().punching = true;
    // Marking the machine as sending only takes effect when restyle_if_changed runs; every one of
    // the 20 characters then gets the plain style. The flag is reset afterwards so the machine is
    // not left marked as sending.
    editor.nc_lexer()->restyle_if_changed();
    EXPECT_EQ(styles_of_first_line(editor), QList<int>(20, NcLexer::kPlainStyle));
    w.machine(0)->record().punching = false;
}

TEST(NcEditorColouring, WithoutTheColourOptionEveryLineIsPlain)
{
    // Without UseColorHighlight=1 the Address1 and Color1 rules are ignored, so all 8 characters
    // of "G01 X1.5" are plain.
    WindowFixture f({"Mill 1"}, false, "Address1=X\nColor1=clRed");
    MainWindow &w = f.open();
    NcEditor &editor = *w.editor(0);
    editor.set_lines({"G01 X1.5"});
    EXPECT_EQ(styles_of_first_line(editor), QList<int>(8, NcLexer::kPlainStyle));
}

} // namespace
} // namespace dnc::test
