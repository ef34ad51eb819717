#pragma once

#include "cli/CommandLine.h"

class CtlSession;

// What each command of tavrelctl does, one file of cli/verbs/ per group of the table
// (cli/Commands.cpp). Each is whole by itself: it checks what it was given before it opens the
// port, drives the core objects through the session, prints its outcome and gives the exit
// status; a failure ends it through CtlSession::fail.
namespace Verbs {

using CommandLine::Request;

// The port and the line: LinkVerbs.cpp
int ports(CtlSession &session, const Request &request);
int send(CtlSession &session, const Request &request);
int monitor(CtlSession &session, const Request &request);

// Routing: RoutingVerbs.cpp
int status(CtlSession &session, const Request &request);
int route(CtlSession &session, const Request &request);
int presetSave(CtlSession &session, const Request &request);
int presetRecall(CtlSession &session, const Request &request);

// Names of the inputs and outputs: NamesVerbs.cpp
int names(CtlSession &session, const Request &request);
int namesSet(CtlSession &session, const Request &request);

// Modes, wiring and network: ModeVerbs.cpp
int mode(CtlSession &session, const Request &request);
int modeSet(CtlSession &session, const Request &request);
int modeDebug(CtlSession &session, const Request &request);
int wiring(CtlSession &session, const Request &request);
int ipDhcp(CtlSession &session, const Request &request);
int ipSet(CtlSession &session, const Request &request);

// EDID: EdidVerbs.cpp
int edidRead(CtlSession &session, const Request &request);
int edidWrite(CtlSession &session, const Request &request);
int edidCheck(CtlSession &session, const Request &request);
int edidDecode(CtlSession &session, const Request &request);
int edidTemplates(CtlSession &session, const Request &request);
int edidMake(CtlSession &session, const Request &request);
int edidEdit(CtlSession &session, const Request &request);

// IR codes: IrVerbs.cpp
int irRead(CtlSession &session, const Request &request);
int irWrite(CtlSession &session, const Request &request);

// Backup and restore: BackupVerbs.cpp
int backup(CtlSession &session, const Request &request);
int restore(CtlSession &session, const Request &request);

} // namespace Verbs
