// Event objects of the real headless server: made by a client that stays
// on the bus (this test), sinks played by test peers, the events raised by
// gdbus as any program would.
#include "automation_fixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace dnc::test
{
namespace
{

const QString kEvents = QStringLiteral("org.norvex.DurEravur.IDUREravurE");

class EventObjectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(build_folder().isEmpty());
        ASSERT_TRUE(data.isValid() && runtime.isValid());
        QFile ini(data.path() + "/DNC.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[DUREravur]\nMultiInstance=1\nCom1=/nonexistent/line\n[Mill]\nCommPort=1\n");
        ini.close();
        server = start_server(data.path(), runtime.path());
        ASSERT_TRUE(server);
    }
    void TearDown() override
    {
        if (server) {
            EXPECT_EQ(server->stop(), 0);
        }
    }

    // A call from this test's own connection, which stays on the bus.
    static QDBusMessage call_from_here(const QString &path, const QString &interface,
                                       const QString &member, const QVariantList &args = {})
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.norvex.DurEravur", path, interface, member);
        call.setArguments(args);
        return QDBusConnection::sessionBus().call(call);
    }
    static QString create_event_object()
    {
        const QDBusMessage reply =
            call_from_here("/DUREravurx", "org.norvex.DurEravur.IDUREravurx", "CreateEventObject");
        return qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    }
    static QString connect_sink(const QString &object, const QString &bus_name)
    {
        const QDBusMessage reply = call_from_here(
            object, kEvents, "Connect", {bus_name, QVariant::fromValue(QDBusObjectPath("/sink"))});
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
    }
    // gdbus raising an event on an object.
    static ToolResult raise(const QString &object, const QString &member,
                            const QStringList &args = {})
    {
        return run_tool(member_call(member, args, object, kEvents));
    }

    QTemporaryDir data;
    QTemporaryDir runtime;
    std::unique_ptr<TestProgram> server;
};

TEST_F(EventObjectsTest, TwoObjectsAreIndependentAndTheirSinksRewriteTheLine)
{
    QString a_name;
    QString b_name;
    auto a = start_peer({"sink", "A"}, &a_name);
    auto b = start_peer({"sink", "B"}, &b_name);
    ASSERT_TRUE(a && b);
    const QString first = create_event_object();
    const QString second = create_event_object();
    ASSERT_TRUE(first.startsWith("/DUREravurE/") && second.startsWith("/DUREravurE/"));
    ASSERT_NE(first, second);
    EXPECT_EQ(connect_sink(first, a_name), QString());
    EXPECT_EQ(connect_sink(second, b_name), QString());

    // The sink's line is what the caller gets back.
    EXPECT_EQ(raise(first, "OnBeforeSendLine", {"G01 X1"}).out, "('G01 X1 [A]',)");
    EXPECT_EQ(raise(second, "OnBeforeSendLine", {"G01 X1"}).out, "('G01 X1 [B]',)");
    // OnGetFile reaches only the sink of the object it was raised on;
    // AfterReceive and AfterSend reach none.
    EXPECT_EQ(raise(first, "OnGetFile").out, "()");
    for (const char *member : {"AfterReceive", "AfterSend"}) {
        EXPECT_EQ(raise(first, member).out, "()");
        EXPECT_EQ(raise(second, member).out, "()");
    }
    EXPECT_FALSE(a->wait_for_line("OnGetFile A").isEmpty());
    EXPECT_EQ(a->output().count("OnBeforeSendLine"), 1);
    EXPECT_EQ(b->output().count("OnBeforeSendLine"), 1);
    EXPECT_FALSE(b->output().contains("OnGetFile"));
    EXPECT_FALSE(a->output().contains("After") || b->output().contains("After"));

    // One sink per object at a time; a name nobody owns is refused.
    EXPECT_EQ(connect_sink(first, b_name),
              QString("An event sink is already connected to %1").arg(first));
    EXPECT_EQ(raise(second, "Disconnect").out, "()");
    EXPECT_EQ(connect_sink(second, "org.example.Nobody"),
              "No program on the bus owns the name org.example.Nobody");
    // Without a sink the line comes back as it went.
    EXPECT_EQ(raise(second, "OnBeforeSendLine", {"G01 X1"}).out, "('G01 X1',)");

    // A sink whose program leaves the bus is let go: the line comes back
    // unchanged and another sink may connect.
    a->stop();
    ASSERT_TRUE(wait_for_bus_name(a_name, false));
    const QDeadlineTimer deadline(kTimeoutMs);
    while (connect_sink(first, b_name) != QString() && !deadline.hasExpired())
        QThread::msleep(10);
    EXPECT_EQ(raise(first, "OnBeforeSendLine", {"T1"}).out, "('T1 [B]',)");
}

TEST_F(EventObjectsTest, TheSinkMayCallTheServerAndItsErrorsReachTheCaller)
{
    QString c_name;
    QString d_name;
    auto c = start_peer({"sink", "C", "call-back"}, &c_name);
    auto d = start_peer({"sink", "D", "fail"}, &d_name);
    ASSERT_TRUE(c && d);
    ASSERT_EQ(run_tool(property_set("EditorText", "s", "G00\nG01\nM30\n")).exit_code, 0);
    const QString calling = create_event_object();
    const QString failing = create_event_object();
    EXPECT_EQ(connect_sink(calling, c_name), QString());
    EXPECT_EQ(connect_sink(failing, d_name), QString());

    // While the server waits for the sink, the sink asks the server.
    EXPECT_EQ(raise(calling, "OnBeforeSendLine", {"G01"}).out, "('G01 [C:3]',)");
    const ToolResult refused = raise(failing, "OnBeforeSendLine", {"G01"});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_TRUE(refused.err.contains("org.norvex.DurEravur.Error: sink D refuses the line"))
        << refused.err.toStdString();
    EXPECT_EQ(run_tool(member_call("GetNumberOfLines")).out, "(3,)");
}

TEST_F(EventObjectsTest, AnObjectLivesUntilItsCreatorLeavesTheBus)
{
    // gdbus creates an object and leaves at once.
    const ToolResult created = run_tool(member_call("CreateEventObject"));
    ASSERT_TRUE(created.out.startsWith("(objectpath '/DUREravurE/")) << created.out.toStdString();
    const QString path = created.out.section('\'', 1, 1);
    const QDeadlineTimer deadline(kTimeoutMs);
    ToolResult after;
    do {
        after = raise(path, "AfterSend");
    } while (after.exit_code == 0 && !deadline.hasExpired());
    EXPECT_NE(after.exit_code, 0);
    // While one made by a client that stays is still there.
    const QString kept = create_event_object();
    EXPECT_EQ(raise(kept, "AfterSend").out, "()");
}

} // namespace
} // namespace dnc::test
