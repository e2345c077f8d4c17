// The main window in both modes: what each mode shows, the machine change.
#include "engine/engine.h"
#include "engine/machine.h"
#include "ui/file_browser.h"
#include "ui/machine_frame.h"
#include "ui/machine_list_panel.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

const QStringList kTwoMachines{QStringLiteral("Mill 1"), QStringLiteral("Lathe 2")};

TEST(MainWindowModes, EachModeShowsItsOwnLeftSideAndFrames)
{
    struct Case {
        bool multi;
        int frames;
        int tabs;
        bool tab_bar_visible;
        bool panel;
    };
    for (const Case c : {Case{false, 1, 1, false, false}, Case{true, 2, 2, true, true}}) {
        WindowFixture f(kTwoMachines, c.multi);
        MainWindow &w = f.open();
        auto *tabs = w.findChild<QTabWidget *>(QStringLiteral("machineFileTabs"));
        auto *stack = w.findChild<QStackedWidget *>(QStringLiteral("frameStack"));
        ASSERT_TRUE(tabs && stack);
        EXPECT_EQ(w.multi_machine(), c.multi);
        EXPECT_EQ(stack->count(), c.frames);
        EXPECT_EQ(w.engine()->machine_count(), c.frames);
        EXPECT_EQ(tabs->count(), c.tabs);
        EXPECT_EQ(tabs->tabBar()->isVisible(), c.tab_bar_visible);
        EXPECT_EQ(w.list_panel() != nullptr, c.panel);
        EXPECT_EQ(w.machine_names(), (QStringList{"Mill 1", "Lathe 2"}));
        EXPECT_EQ(w.current_machine(), 0);
    }
}

} // namespace
} // namespace dnc::test
