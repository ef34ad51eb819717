#pragma once

#include "core/backup/Snapshot.h"
#include "core/backup/SnapshotRun.h"
#include "core/switcher/Operation.h"

#include <memory>
#include <set>

// A backup or a restore of the whole switcher, its parts one after the other with their own
// checks; its report says how each ended. It fails when any part did.
class SnapshotOperation : public Operation {
    Q_OBJECT
public:
    // A backup of everything on switcher, the EDID of the inputs given only.
    SnapshotOperation(Switcher &switcher, const QString &port, const QList<int> &edidInputs);
    // A restore of the parts given.
    SnapshotOperation(Switcher &switcher, const Snapshot &snapshot,
                      const std::set<SnapshotRun::Part> &parts);
    ~SnapshotOperation() override;

    // The run itself, for its snapshot, report and progress; it begins with the operation.
    SnapshotRun &run() const { return *m_run; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;
    bool holdsPrompts() const override { return false; }

private:
    bool m_backup;
    QString m_port;
    QList<int> m_edidInputs;
    Snapshot m_snapshot;
    std::set<SnapshotRun::Part> m_parts;
    std::unique_ptr<SnapshotRun> m_run;
};
