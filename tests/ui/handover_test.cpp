// A second start hands its file to the running window over the instance
// channel: the file is loaded into the current machine's editor.
#include "app/instance_channel.h"
#include "app/server_start.h"
#include "ui/machine_frame.h"
#include "ui/nc_editor.h"
#include "window_fixture.h"

#include <QDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace dnc::test
{
namespace
{

TEST(WindowHandOver, AFileHandedOverIsLoadedIntoTheCurrentMachinesEditor)
{
    WindowFixture f({"Mill 1", "Lathe 2"}, true);
    const QString program = f.write_file("O4711.nc", "%\r\nO4711\r\nG0 X0\r\nM30\r\n%\r\n");
    MainWindow &w = f.open();
    w.select_machine_by_index(1);
    InstanceServer channel;
    QString error;
    const QString socket = QDir(f.folder()).filePath("channel");
    ASSERT_TRUE(channel.listen(socket, &error)) << error.toStdString();
    attach_window_to_channel(channel, w);

    // The second start, blocking as it is before any event loop of its own.
    std::atomic<bool> answered{false};
    bool ok = false;
    std::thread second_start([&] {
        InstanceClient client;
        QString client_error;
        ok = client.connect_to(socket, 5000) &&
             client.ask(make_message(KindOpenFile, "\"" + program + "\"  "), nullptr, 10000,
                        &client_error);
        answered = true;
    });
    while (!answered)
        QTest::qWait(5);
    second_start.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(w.editor(1)->lines(), (QStringList{"%", "O4711", "G0 X0", "M30", "%"}));
    EXPECT_EQ(w.frame(1)->file_name_shown(), "O4711.nc");
    EXPECT_EQ(w.frame(1)->status_text(), "File Loaded");
    EXPECT_TRUE(w.editor(0)->lines().isEmpty());
}

} // namespace
} // namespace dnc::test
