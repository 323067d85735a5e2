#pragma once
// A throw-away PostgreSQL cluster of a test's own: initdb into a temporary folder, the
// server on a Unix socket in that folder only (no TCP port), stopped and removed at the
// end. Run as root (CI), the cluster belongs to the `postgres` account, since the server
// refuses to run as root. Only the tests labelled `pg` start one.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvalis::testing {

class PgCluster {
public:
    // Starts the cluster; throws std::runtime_error with the tools' output when it cannot.
    PgCluster()
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder for the cluster");
        m_bin = binDir();
        if (m_bin.isEmpty())
            throw std::runtime_error("PostgreSQL server programs not found (postgresql-15)");
        // The server's own account must reach its folders.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        const QString data = m_dir.filePath(QStringLiteral("data"));
        QDir().mkpath(data);
        giveToServerAccount(m_dir.path());
        giveToServerAccount(data);
        ::chmod(QFile::encodeName(data).constData(), 0700);
        run(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("korvalis"),
                                       QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                       QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")});
        // Passwords are checked for the roles a test makes with one (scram); the test's
        // own superuser needs none.
        QFile hba(data + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("pg_hba.conf not writable");
        hba.write("local all korvalis trust\nlocal all all scram-sha-256\n");
        hba.close();
        start();
    }
    // The server stopped (its connections cut, as when it goes away) and started again:
    // for a test of what a program does while the server is gone.
    void stop()
    {
        run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                                       QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
        m_started = false;
    }
    void start()
    {
        const QString options = QStringLiteral("-k %1 -c listen_addresses= -p %2 -F -c fsync=off "
                                               "-c max_connections=60 -c shared_buffers=32MB")
                                    .arg(m_dir.path())
                                    .arg(kPort);
        run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-w"),
                                       QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-l"),
                                       m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options,
                                       QStringLiteral("start")});
        m_started = true;
    }
    ~PgCluster()
    {
        if (m_started) {
            try {
                run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                                               QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                               QStringLiteral("stop")});
            } catch (...) {
            }
        }
    }
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // The folder of the server's socket and its port.
    QString socketDir() const { return m_dir.path(); }
    static constexpr int kPort = 5433;

    // A connection URI for a database of this cluster, as the test's superuser or a role.
    QString uri(const QString &database, const QString &role = QStringLiteral("korvalis")) const
    {
        return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4").arg(database, socketDir()).arg(kPort).arg(role);
    }

    // Runs SQL as the superuser through psql (on database `postgres` unless named); throws on
    // failure. For setting a test's databases and roles up, never for what the program does.
    QString psql(const QString &sql, const QString &database = QStringLiteral("postgres")) const
    {
        return run(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                            QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                            QStringLiteral("-h"), socketDir(), QStringLiteral("-p"),
                                            QString::number(kPort), QStringLiteral("-U"), QStringLiteral("korvalis"),
                                            QStringLiteral("-d"), database, QStringLiteral("-c"), sql},
                   false);
    }

    // A new empty database; returns its URI.
    QString createDatabase(const QString &name) const
    {
        psql(QStringLiteral("CREATE DATABASE \"%1\";").arg(name));
        return uri(name);
    }

    QString logText() const
    {
        QFile f(m_dir.filePath(QStringLiteral("server.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    static QString binDir()
    {
        QDir lib(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
        for (const QString &v : versions)
            if (QFile::exists(lib.filePath(v + QStringLiteral("/bin/initdb"))))
                return lib.filePath(v + QStringLiteral("/bin"));
        return QString();
    }

    static bool asRoot() { return ::geteuid() == 0; }

    static void giveToServerAccount(const QString &path)
    {
        if (!asRoot())
            return;
        if (const passwd *pw = ::getpwnam("postgres"))
            if (::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
                throw std::runtime_error("cannot hand the cluster's folder to postgres");
    }

    // The server's programs run as `postgres` under root; psql runs as whoever we are.
    QString run(const QString &tool, const QStringList &args, bool serverSide = true) const
    {
        QProcess p;
        QString program = m_bin + u'/' + tool;
        QStringList arguments = args;
        if (serverSide && asRoot()) {
            arguments.prepend(program);
            arguments.prepend(QStringLiteral("--"));
            arguments.prepend(QStringLiteral("postgres"));
            arguments.prepend(QStringLiteral("-u"));
            program = QStringLiteral("/usr/sbin/runuser");
        }
        // No PG* of the developer's may lead the tools elsewhere.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &k : env.keys())
            if (k.startsWith(QLatin1String("PG")))
                env.remove(k);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        p.start(program, arguments);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            const QString out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
            throw std::runtime_error((tool + QStringLiteral(" failed: ") + out + logText()).toStdString());
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/korvalis-pg-XXXXXX")};
    QString m_bin;
    bool m_started = false;
};

} // namespace korvalis::testing
