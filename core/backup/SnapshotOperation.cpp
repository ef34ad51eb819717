/*
 * Wraps one SnapshotRun as a switcher Operation. The backup constructor keeps the port and EDID
 * inputs, and the restore constructor keeps the snapshot and parts. plan() turns either kind into
 * two steps. The first starts the run and maps the run's progress and finished signals onto the
 * step. The second is added as an always-run step: it stops a run that is still going and waits
 * for the run to finish.
 */
#include "core/backup/SnapshotOperation.h"

SnapshotOperation::SnapshotOperation(Switcher &switcher, const QString &port,
                                     const QList<int> &edidInputs)
    : Operation(QStringLiteral("backup"))
    , m_backup(true)
    , m_port(port)
    , m_edidInputs(edidInputs)
    , m_run(std::make_unique<SnapshotRun>(switcher))
{
}

SnapshotOperation::SnapshotOperation(Switcher &switcher, const Snapshot &snapshot,
                                     const std::set<SnapshotRun::Part> &parts)
    : Operation(QStringLiteral("restore"))
    , m_backup(false)
    , m_snapshot(snapshot)
    , m_parts(parts)
    , m_run(std::make_unique<SnapshotRun>(switcher))
{
}

SnapshotOperation::~SnapshotOperation() = default;

// The first step is done when no report item failed. Otherwise it fails with every failed item
// joined, as "ir: why; edid 4: why". Progress in thousandths is passed on as a fraction of 1000.
void SnapshotOperation::plan(Switcher &, Steps &steps)
{
    steps.add(m_backup ? QStringLiteral("Backing up") : QStringLiteral("Restoring"),
              [this, &steps] {
                  steps.hold(connect(m_run.get(), &SnapshotRun::progressed, this,
                                     [this](int permille) { setProgress(permille, 1000); }));
                  steps.hold(connect(m_run.get(), &SnapshotRun::finished, this, [this, &steps] {
                      QStringList failed;
                      for (const SnapshotRun::Item &item : m_run->report())
                          if (item.outcome == SnapshotRun::Outcome::Failed)
                              failed << QStringLiteral("%1: %2").arg(item.name, item.why);
                      if (failed.isEmpty())
                          steps.done();
                      else
                          steps.fail(failed.join(QStringLiteral("; ")));
                  }));
                  if (m_backup)
                      m_run->startBackup(m_port, m_edidInputs);
                  else
                      m_run->startRestore(m_snapshot, m_parts);
              });
    // Called off, the run is stopped and let end as a stopped run does: out of any mode.
    steps.addAlways(QStringLiteral("Stopping"), [this, &steps] {
        // A run that has already ended needs nothing more, so the step is done at once.
        if (!m_run->isRunning()) {
            steps.done();
            return;
        }
        // Otherwise the step waits for finished, which SnapshotRun::end() emits after it has given
        // back the link's prompts and pace.
        steps.hold(connect(m_run.get(), &SnapshotRun::finished, &steps, &Steps::done));
        m_run->stop();
    });
}

#include "moc_SnapshotOperation.cpp"
