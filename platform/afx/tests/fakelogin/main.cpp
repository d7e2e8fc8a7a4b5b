// A stand-in login manager on the bus it is started on: it owns org.freedesktop.login1,
// answers Manager.Inhibit with one end of a pipe and logs each call, and logs the
// release once every copy of that end is closed. Log lines go to the file argv[1].
#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

namespace {

FILE* g_log = nullptr;

void Log(const QString& line)
{
    std::fprintf(g_log, "%s\n", line.toUtf8().constData());
    std::fflush(g_log);
}

class Login1 : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.login1.Manager\"><method name=\"Inhibit\">"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"h\" direction=\"out\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override
    {
        if (m.member() != QStringLiteral("Inhibit") || m.arguments().size() != 4)
            return false;
        QStringList args;
        for (const QVariant& a : m.arguments())
            args << a.toString();
        Log(QStringLiteral("inhibit ") + args.join(QStringLiteral("|")));
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        // The caller holds the write end; its closing shows here as the end of the pipe.
        auto* n = new QSocketNotifier(fds[0], QSocketNotifier::Read);
        QObject::connect(n, &QSocketNotifier::activated, [n, fd = fds[0]] {
            char c;
            if (::read(fd, &c, 1) <= 0) {
                Log(QStringLiteral("released"));
                n->setEnabled(false);
                ::close(fd);
            }
        });
        bus.send(m.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
        ::close(fds[1]);
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2 || !(g_log = std::fopen(argv[1], "a")))
        return 2;
    QDBusConnection bus = QDBusConnection::systemBus();
    Login1 login;
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &login) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1")))
        return 3;
    Log(QStringLiteral("ready"));
    return app.exec();
}
