// IR codes: the 81 codes of the remote control read into a table file and written from one.

#include "cli/CtlSession.h"
#include "cli/verbs/Verbs.h"
#include "core/ir/IrCodes.h"
#include "core/ir/IrTableFile.h"

#include <QJsonObject>
#include <QSaveFile>

using namespace CommandLine;

int Verbs::irRead(CtlSession &session, const Request &request)
{
    QSaveFile file(request.file);
    session.openOutput(file);
    session.openPort();
    session.enter(DeviceMode::Ir);
    session.ir().opening();
    session.runTransfer([&] { session.ir().startRead(); });
    session.leave();
    const IrTableFile::Table codes = session.ir().table();
    session.commitOutput(file, IrTableFile::format(codes));
    if (const QString problem = IrTableFile::problem(codes); !problem.isEmpty())
        session.note(problem + QStringLiteral(" The file cannot be written back as it is."));
    session.transferDone(QStringLiteral("%1 IR codes read into %2")
                             .arg(IrCodes::count)
                             .arg(CtlSession::nativePath(request.file)),
                         QJsonObject{{QStringLiteral("ok"), true},
                                     {QStringLiteral("codes"), IrCodes::count},
                                     {QStringLiteral("file"), request.file}});
    return Done;
}

int Verbs::irWrite(CtlSession &session, const Request &request)
{
    QString why;
    const auto codes = IrTableFile::read(request.file, &why);
    if (!codes)
        session.fail(Usage, why);
    session.openPort();
    session.enter(DeviceMode::Ir);
    session.ir().opening();
    session.ir().setTable(*codes);
    session.runTransfer([&] {
        session.ir().writeCode();
        // The file has passed the same check; should it not, nothing went out.
        if (!session.ir().isRunning())
            session.fail(Failed,
                         QStringLiteral("The table was refused: %1").arg(session.ir().status()));
    });
    session.leave();
    session.transferDone(QStringLiteral("%1 IR codes from %2 written, verified and saved")
                             .arg(IrCodes::count)
                             .arg(CtlSession::nativePath(request.file)),
                         QJsonObject{{QStringLiteral("ok"), true},
                                     {QStringLiteral("codes"), IrCodes::count},
                                     {QStringLiteral("file"), request.file}});
    return Done;
}
