// IR codes: the 81 codes of the remote control read into a table file and written from one.

#include "cli/CtlSession.h"
#include "cli/verbs/Verbs.h"
#include "core/ir/IrCodes.h"
#include "core/ir/IrTableFile.h"
#include "core/switcher/Operations.h"

#include <QJsonObject>
#include <QSaveFile>

using namespace CommandLine;

// The output is opened before the port, and it is committed only after the codes have been read.
int Verbs::irRead(CtlSession &session, const Request &request)
{
    QSaveFile file(request.file);
    session.openOutput(file);
    session.openPort();
    const auto read = std::make_shared<IrReadOperation>();
    session.run(read, CtlSession::Shown::Ir);
    const IrTableFile::Table codes = read->table();
    // The table is written before it is checked; a table with a problem is still saved, and the
    // note only warns that it will not be accepted back.
    session.commitOutput(file, IrTableFile::format(codes));
    if (const QString problem = IrTableFile::problem(codes); !problem.isEmpty())
        session.note(problem + QStringLiteral(" The file cannot be written back as it is."));
    // The count reported is IrCodes::count, not a count taken from the table that was read.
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
    // Filled in by IrTableFile::read with the reason whenever it returns nothing.
    QString why;
    const auto codes = IrTableFile::read(request.file, &why);
    // The file is parsed and checked before the port is opened, so a bad file never reaches the
    // device.
    if (!codes)
        session.fail(Usage, why);
    session.openPort();
    // The file has passed the write check; should the operation's refuse it, nothing goes out.
    session.run(std::make_shared<IrWriteOperation>(*codes), CtlSession::Shown::Ir);
    session.transferDone(QStringLiteral("%1 IR codes from %2 written, verified and saved")
                             .arg(IrCodes::count)
                             .arg(CtlSession::nativePath(request.file)),
                         QJsonObject{{QStringLiteral("ok"), true},
                                     {QStringLiteral("codes"), IrCodes::count},
                                     {QStringLiteral("file"), request.file}});
    return Done;
}
