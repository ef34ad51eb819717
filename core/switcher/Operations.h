#pragma once

#include "core/edid/EdidData.h"
#include "core/edid/EdidTransfer.h"
#include "core/ir/IrTableFile.h"
#include "core/ir/IrTransfer.h"
#include "core/link/DeviceMode.h"
#include "core/modes/ModeControl.h"
#include "core/modes/ModeValues.h"
#include "core/switcher/Operation.h"

#include <QList>
#include <array>
#include <memory>
#include <optional>

// The jobs a switcher does, each an operation for its queue with its own typed result, read once
// it has succeeded.

// Whether a transfer enters and leaves the device's EDID or IR mode itself, or runs within the
// mode its host holds (a backup, which reads every input in one stay in EDID mode).
enum class InMode { Enters, Held };

// Asks for the status: the input of each output (0 where the frame names none).
class StatusOperation : public Operation {
    Q_OBJECT
public:
    StatusOperation();
    const std::array<int, 8> &routes() const { return m_routes; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    std::array<int, 8> m_routes{};
};

// Sends bytes as they are, a line the operator typed, and takes the first reply that comes.
class SendOperation : public Operation {
    Q_OBJECT
public:
    explicit SendOperation(const QByteArray &bytes);
    const QByteArray &reply() const { return m_reply; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    QByteArray m_bytes;
    QByteArray m_reply;
};

// Puts one input on one output; succeeds once the device has reported that route.
class RouteOperation : public Operation {
    Q_OBJECT
public:
    RouteOperation(int output, int input);
    int output() const { return m_output; }
    int input() const { return m_input; }
    // Routes another input instead, while the route still waits for its turn: a newer wish for the
    // same output replaces an older one that has not reached the line. False once it has.
    bool retarget(int input);

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    int m_output;
    int m_input;
};

// Sets several routes at once as a preset recall does: the switch commands a spacing apart, then
// the status request; succeeds once the status shows every route given. An input of 0 leaves its
// output as it is.
class RoutesOperation : public Operation {
    Q_OBJECT
public:
    explicit RoutesOperation(const std::array<int, 8> &inputs, const QString &what = {});
    // Routes as a preset file holds them (Routing::applyText).
    explicit RoutesOperation(const QString &text, const QString &what = {});
    // What the status after the routes shows.
    const std::array<int, 8> &routes() const { return m_routes; }
    // An output the status shows other than it was set.
    struct Mismatch {
        int output;
        int reported;
        int wanted;
    };
    const QList<Mismatch> &mismatches() const { return m_mismatches; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    QString m_text;
    std::array<int, 8> m_wanted{};
    std::array<int, 8> m_routes{};
    QList<Mismatch> m_mismatches;
};

// Reads the switching mode, the debug setting and the wiring. It takes the device's mode answers
// for itself while it runs, so that a window's view of the mode is left as it was; the switcher
// learns them all the same.
class ModeReadOperation : public Operation {
    Q_OBJECT
public:
    ModeReadOperation();
    ~ModeReadOperation() override;
    const ModeValues::Choice &mode() const { return m_mode; }
    const ModeValues::Wiring &wiring() const { return m_wiring; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    ModeValues::Choice m_mode;
    ModeValues::Wiring m_wiring{};
    std::unique_ptr<ModeControl> m_control;
};

// Sends a mode and the wiring (or the wiring alone), then waits a little for the device to
// acknowledge them, which not every device does, and for the line to be quiet after.
class ModeApplyOperation : public Operation {
    Q_OBJECT
public:
    ModeApplyOperation(const std::optional<ModeValues::Choice> &mode,
                       const ModeValues::Wiring &wiring);
    bool acknowledged() const { return m_acknowledged; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    std::optional<ModeValues::Choice> m_mode;
    ModeValues::Wiring m_wiring;
    bool m_acknowledged = false;
};

// Tells the device how to get its IP address: by DHCP, or this fixed one.
class IpOperation : public Operation {
    Q_OBJECT
public:
    IpOperation(bool automatic, const QString &address = {});
    bool acknowledged() const { return m_acknowledged; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    bool m_automatic;
    QString m_address;
    bool m_acknowledged = false;
};

// A request of the panel's: its lines go out as the panel has always sent them, with the
// operator's messages, and it is over once they are out. The device's answers come back through
// the switcher's signals and the panel's own handlers, as every reply does.
class RequestOperation : public Operation {
    Q_OBJECT
public:
    // A button of the routing grid (11..90): a route or an arrow, into the Send box too.
    static std::shared_ptr<RequestOperation> gridButton(int index);
    // The Status button.
    static std::shared_ptr<RequestOperation> status();
    // A preset's State button (0..3): its routes a spacing apart, then the status request.
    static std::shared_ptr<RequestOperation> presetRecall(int index);
    // The Mode dialog's request for the mode and wiring, and its OK.
    static std::shared_ptr<RequestOperation> modeRead();
    static std::shared_ptr<RequestOperation> modeApply(const ModeValues::Choice &mode,
                                                       const ModeValues::Wiring &wiring);
    // The IP dialog's OK.
    static std::shared_ptr<RequestOperation> ip(bool automatic, const QString &address);

    // Whether the request went out (a preset never saved, a closed port: it did not).
    bool sent() const { return m_sent; }

    using Send = std::function<bool(Switcher &)>;
    RequestOperation(const QString &what, Send send);

protected:
    void plan(Switcher &switcher, Steps &steps) override;
    bool holdsPrompts() const override { return false; }

private:
    Send m_send;
    bool m_sent = false;
};

// Holds the switcher for whoever works with it outside the queue (a window in a device mode, a
// passthrough client) until release(): other callers' operations wait meanwhile. Released
// before its turn, it never runs.
class HoldingOperation : public Operation {
    Q_OBJECT
public:
    // Whoever held it is done.
    void release();

protected:
    using Operation::Operation;
    // The step that holds, among its steps: it ends once released.
    void addHold(Steps &steps, const QString &doing);
    // The hold ended otherwise (called off): a later release() has nothing to end.
    void endHold() { m_holding = false; }

private:
    bool m_holding = false;
    bool m_released = false;
};

// Holds the device in its EDID or IR mode for a window that works in it: enters the mode at
// once, without waiting for the device (the link's watchdog tells the operator if it stays
// silent), holds it until release(), then takes it out again. What goes wrong is shown to the
// operator as the window's own messages are.
class ModeSessionOperation : public HoldingOperation {
    Q_OBJECT
public:
    explicit ModeSessionOperation(DeviceMode mode);

protected:
    void plan(Switcher &switcher, Steps &steps) override;
    bool holdsPrompts() const override { return false; }

private:
    DeviceMode m_mode;
};

// Puts the device into its EDID or IR mode and waits until it says so, for a host that then
// runs its transfers InMode::Held.
class ModeEntryOperation : public Operation {
    Q_OBJECT
public:
    explicit ModeEntryOperation(DeviceMode mode);
    DeviceMode mode() const { return m_mode; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    DeviceMode m_mode;
};

// Takes the device out of its EDID or IR mode and waits a little for its answer, which it may not
// give.
class ModeExitOperation : public Operation {
    Q_OBJECT
public:
    explicit ModeExitOperation(DeviceMode mode);

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    DeviceMode m_mode;
};

// Reads the EDID of an HDMI input (1..8), in and out of the device's EDID mode. It owns its
// transfer, which holds the EDID replies while it runs.
class EdidReadOperation : public Operation {
    Q_OBJECT
public:
    explicit EdidReadOperation(int input, InMode inMode = InMode::Enters);
    // A read by a transfer its caller made (the EDID dialog's, on the dialog's registers, for the
    // input of their Port), within the mode the caller holds.
    explicit EdidReadOperation(std::unique_ptr<EdidTransfer> transfer);
    ~EdidReadOperation() override;
    int input() const { return m_input; }
    const EdidData::Image &image() const { return m_image; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    int m_input;
    InMode m_inMode;
    EdidData::Image m_image{};
    std::unique_ptr<EdidTransfer> m_transfer;
};

// Writes an EDID to an HDMI input (1..8) and reads it back; fails on any byte read back other
// than it was written, naming the first.
class EdidWriteOperation : public Operation {
    Q_OBJECT
public:
    EdidWriteOperation(int input, const EdidData::Image &image, InMode inMode = InMode::Enters);
    // A write by a transfer its caller made (the EDID dialog's), of units as the caller's view
    // holds them, within the mode the caller holds.
    EdidWriteOperation(std::unique_ptr<EdidTransfer> transfer, const QStringList &units);
    ~EdidWriteOperation() override;
    int input() const { return m_input; }
    // Every byte the verification found changed; empty when it passed.
    const QList<EdidTransfer::Difference> &differences() const { return m_differences; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    int m_input;
    InMode m_inMode;
    QStringList m_units;
    QList<EdidTransfer::Difference> m_differences;
    std::unique_ptr<EdidTransfer> m_transfer;
};

// Reads the 81 IR codes.
class IrReadOperation : public Operation {
    Q_OBJECT
public:
    explicit IrReadOperation(InMode inMode = InMode::Enters);
    // A read by a transfer its caller made (the IR dialog's), within the mode the caller holds.
    explicit IrReadOperation(std::unique_ptr<IrTransfer> transfer);
    ~IrReadOperation() override;
    const IrTableFile::Table &table() const { return m_table; }

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    InMode m_inMode;
    IrTableFile::Table m_table;
    std::unique_ptr<IrTransfer> m_transfer;
};

// Writes the 81 IR codes after the write check, reads them back and has the device save them.
class IrWriteOperation : public Operation {
    Q_OBJECT
public:
    explicit IrWriteOperation(const IrTableFile::Table &table, InMode inMode = InMode::Enters);
    // A write by a transfer its caller made (the IR dialog's, on the dialog's cells), within the
    // mode the caller holds.
    explicit IrWriteOperation(std::unique_ptr<IrTransfer> transfer);
    ~IrWriteOperation() override;

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    InMode m_inMode;
    IrTableFile::Table m_table;
    std::unique_ptr<IrTransfer> m_transfer;
};
