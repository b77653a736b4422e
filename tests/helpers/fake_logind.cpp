// A stand-in for systemd-logind on a private bus, for the power tests. It
// owns "org.freedesktop.login1", answers the Manager methods the program
// calls (PowerOff, Reboot, Hibernate, TerminateSession, GetSessionByPID) and
// Terminate on the session object that GetSessionByPID names, and appends
// one line per call to the record file before it answers:
//   <object path> <interface> <method> (<signature>) <arguments...>
// A call reaches it only through the name it owns, so a recorded call was
// also sent to the right service.
//
// It prints "ready" on standard output once the name is owned, and ends by
// itself after 30 seconds in case the test that started it has gone.
//
// usage: fake_logind BUS_ADDRESS RECORD_FILE [--fail METHOD] [--no-reply METHOD]
//   --fail METHOD      answer that method with an AccessDenied error
//   --no-reply METHOD  never answer that method (the caller's time-out)

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVirtualObject>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

QString ArgumentText(const QVariant& argument) {
    if (argument.metaType() == QMetaType::fromType<bool>()) {
        return argument.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (argument.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return argument.value<QDBusObjectPath>().path();
    }
    return argument.toString();
}

QString CallLine(const QDBusMessage& message) {
    QStringList parts{message.path(), message.interface(), message.member(),
                      QLatin1Char('(') + message.signature() + QLatin1Char(')')};
    for (const QVariant& argument : message.arguments()) parts << ArgumentText(argument);
    return parts.join(QLatin1Char(' '));
}

// Serves the manager object and everything below it (the session objects)
// straight from the messages, so it needs no generated adaptor code.
class FakeLogind : public QDBusVirtualObject {
public:
    FakeLogind(std::FILE* record, QString failMethod, QString silentMethod)
        : m_record(record), m_failMethod(std::move(failMethod)),
          m_silentMethod(std::move(silentMethod)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        std::fprintf(m_record, "%s\n", CallLine(message).toUtf8().constData());
        std::fflush(m_record);

        if (message.member() == m_silentMethod) return true;
        if (message.member() == m_failMethod) {
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                QStringLiteral("refused by the test")));
            return true;
        }
        connection.send(Answer(message));
        return true;
    }

private:
    static QDBusMessage Answer(const QDBusMessage& message) {
        const QString& member = message.member();
        const QString& signature = message.signature();
        if (message.path() == kManagerPath && message.interface() == kManagerInterface) {
            const bool action = member == QLatin1String("PowerOff") ||
                                member == QLatin1String("Reboot") ||
                                member == QLatin1String("Hibernate");
            if (action && signature == QLatin1String("b")) return message.createReply();
            if (member == QLatin1String("TerminateSession") && signature == QLatin1String("s")) {
                return message.createReply();
            }
            if (member == QLatin1String("GetSessionByPID") && signature == QLatin1String("u")) {
                return message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath)));
            }
        }
        if (message.path() == kSessionPath && message.interface() == kSessionInterface &&
            member == QLatin1String("Terminate") && signature.isEmpty()) {
            return message.createReply();
        }
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                        QStringLiteral("not a call logind knows"));
    }

    std::FILE* m_record;
    QString m_failMethod;
    QString m_silentMethod;
};

// The fake a test started before this one may have just been ended, and the
// bus frees its name only once it has seen that.
bool OwnName(QDBusConnection& bus, const QString& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (bus.registerService(name)) return true;
        QThread::msleep(20);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: fake_logind BUS_ADDRESS RECORD_FILE [--fail METHOD] "
                   "[--no-reply METHOD]\n",
                   stderr);
        return 2;
    }
    QString failMethod;
    QString silentMethod;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--fail") == 0) failMethod = QString::fromUtf8(argv[i + 1]);
        if (std::strcmp(argv[i], "--no-reply") == 0) silentMethod = QString::fromUtf8(argv[i + 1]);
    }
    std::FILE* record = std::fopen(argv[2], "a");
    if (record == nullptr) {
        std::perror(argv[2]);
        return 1;
    }

    QCoreApplication app(argc, argv);
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), QStringLiteral("fake-logind"));
    FakeLogind logind(record, failMethod, silentMethod);
    if (!bus.isConnected() ||
        !bus.registerVirtualObject(kManagerPath, &logind, QDBusConnection::SubPath) ||
        !OwnName(bus, QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake_logind: cannot serve on %s: %s\n", argv[1],
                     bus.lastError().message().toUtf8().constData());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    QTimer::singleShot(30'000, &app, &QCoreApplication::quit);
    const int status = app.exec();
    std::fclose(record);
    return status;
}
