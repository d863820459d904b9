#pragma once

#include "platform/cloud/CKSqlConnection.h"
#include "platform/sqlite/Database.h"

namespace ck::detail
{

// The embedded container: one SQLite file in WAL mode, shared by the processes that open it,
// each waiting for the others' writes through the busy timeout. Its account is a UUID made
// when the file is made.
class SqliteConnection : public SqlConnection
{
public:
    explicit SqliteConnection(QString path);

    ns::Error open() override;
    bool isOpen() const override { return m_database.isOpen(); }
    void close() override { m_database.close(); }

    ns::Error beginRead() override;
    ns::Error beginWrite() override;
    ns::Error commit() override;
    void rollback() override;

    ns::Error exec(const QString &sql, const QVariantList &parameters, QList<SqlRow> *rows = nullptr) override;
    ns::Error write(Write change, const QVariantList &parameters) override;
    // A write transaction holds the file's only write lock, so these are already given.
    ns::Error lockZoneForWriting(qint64) override { return {}; }
    ns::Error lockUserForWriting() override { return {}; }
    ns::Error accountName(QString *name) override;
    ns::Error serverTime(qint64 *milliseconds) override;
    ns::Error listen() override { return {}; }
    ns::Error takeSignal(bool *signalled) override;
    // The file, its write-ahead log, which every commit writes, and their folder, in which
    // the log comes and goes.
    WakeSources wakeSources() const override;

private:
    ns::Error wrap(const ns::Error &error) const;
    // Binds as many of `parameters`, from the first, as the statement takes; runs it.
    ns::Error run(const QString &sql, const QVariantList &parameters, bool leading, QList<SqlRow> *rows);

    QString m_path;
    sql::Database m_database;
    qint64 m_dataVersion = -1;
};

} // namespace ck::detail
