// Backup and restore: a whole switcher into a snapshot file, and a snapshot file onto a switcher.

#include "cli/CtlSession.h"
#include "cli/Terminal.h"
#include "cli/verbs/Verbs.h"
#include "core/backup/Snapshot.h"
#include "core/backup/SnapshotOperation.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>

using namespace CommandLine;

namespace {

// Runs a backup or restore to its end, its progress shown; an interrupt stops it, and it ends as
// a stopped run does. The exit status its report gives.
int runSnapshot(CtlSession &session, const std::shared_ptr<SnapshotOperation> &operation)
{
    const SnapshotRun &run = operation->run();
    const CtlSession::Listening shown(
        QObject::connect(&run, &SnapshotRun::progressed, &session,
                         [&session](int permille, const QString &doing, qint64 msLeft) {
                             if (!doing.isEmpty())
                                 session.progress().showShare(doing, permille, msLeft);
                         }));
    // The run itself reports a lost port, part by part; an interrupt stops it, and it still
    // takes the device out of its mode before it ends.
    const bool interrupted = session.runToItsEnd(operation);
    session.progress().finish();
    if (run.wasStopped() || (interrupted && !run.isRunning() && run.report().isEmpty()))
        return Interrupted;
    return run.anyFailed() ? Failed : Done;
}

void printReport(CtlSession &session, const Request &request, const SnapshotRun &run,
                 const QString &closing, bool written)
{
    QJsonArray parts;
    for (const SnapshotRun::Item &item : run.report()) {
        QJsonObject part{{QStringLiteral("name"), item.name},
                         {QStringLiteral("outcome"), run.outcomeWord(item.outcome)}};
        if (!item.why.isEmpty())
            part.insert(QStringLiteral("why"), item.why);
        parts.append(part);
    }
    const QString text = run.reportText();
    for (const QString &line : text.split(u'\n'))
        session.say(line);
    session.say(closing);
    // A failure is also worth knowing where only errors are shown.
    if (run.anyFailed() || run.wasStopped()) {
        session.progress().finish();
        std::fprintf(stderr, "tavrelctl: %s\n", qPrintable(closing));
        std::fflush(stderr);
    }
    QJsonObject json{{QStringLiteral("ok"), !run.anyFailed() && !run.wasStopped()},
                     {QStringLiteral("stopped"), run.wasStopped()},
                     {QStringLiteral("file"), request.file},
                     {QStringLiteral("written"), written},
                     {QStringLiteral("parts"), parts}};
    if (!run.framingNote().isEmpty())
        json.insert(QStringLiteral("framingNote"), run.framingNote());
    session.print(json);
}

} // namespace

int Verbs::backup(CtlSession &session, const Request &request)
{
    QSaveFile file(request.file);
    session.openOutput(file);
    session.openPort();
    const auto backup = std::make_shared<SnapshotOperation>(session.switcher(), session.portName(),
                                                            request.edidInputs);
    const int status = runSnapshot(session, backup);
    const SnapshotRun &run = backup->run();
    const bool anyRead =
        std::any_of(run.report().cbegin(), run.report().cend(), [](const SnapshotRun::Item &item) {
            return item.outcome == SnapshotRun::Outcome::Done;
        });
    // A stopped backup leaves no file, nor does one that read nothing at all.
    const bool written = status != Interrupted && anyRead;
    if (written)
        session.commitOutput(file, run.snapshot().toJson());
    else
        file.cancelWriting();
    const QString where = CtlSession::nativePath(request.file);
    QString closing;
    if (status == Interrupted)
        closing = QStringLiteral("Backup stopped; nothing was written to %1.").arg(where);
    else if (!written)
        closing = QStringLiteral("Backup failed: nothing could be read; nothing was written to "
                                 "%1.")
                      .arg(where);
    else if (status == Failed)
        closing = QStringLiteral("Backup written to %1, without the parts that failed.").arg(where);
    else
        closing = QStringLiteral("Backup written to %1.").arg(where);
    printReport(session, request, run, closing, written);
    return status;
}

int Verbs::restore(CtlSession &session, const Request &request)
{
    QString why;
    const auto snapshot = Snapshot::read(request.file, &why);
    if (!snapshot)
        session.fail(Usage, QStringLiteral("%1 Nothing was sent.").arg(why));
    session.openPort();
    const auto restore =
        std::make_shared<SnapshotOperation>(session.switcher(), *snapshot, request.parts);
    const int status = runSnapshot(session, restore);
    const SnapshotRun &run = restore->run();
    const QString where = CtlSession::nativePath(request.file);
    QString closing;
    if (status == Interrupted)
        closing = QStringLiteral("Restore of %1 stopped; the parts above that say restored were "
                                 "done.")
                      .arg(where);
    else if (status == Failed)
        closing = QStringLiteral("Restore of %1 done, but not every part: see above.").arg(where);
    else
        closing = QStringLiteral("Restore of %1 done.").arg(where);
    printReport(session, request, run, closing, false);
    return status;
}
