#pragma once

#include "ir/IrCodes.h"

#include <QObject>
#include <array>

class Link;

// The IR code table without its window: the write check, the read and write sequences with their
// verification, and the codes learnt from a remote, driven by the device's replies.
class IrManager : public QObject {
    Q_OBJECT
public:
    // What the manager needs of its window.
    class View {
    public:
        virtual ~View() = default;
        virtual QString cellText(int index) const = 0;
        virtual void setCellText(int index, const QString &text) = 0;
        virtual void setCellColour(int index, const QColor &colour) = 0;
        virtual void focusCell(int index) = 0;
        virtual void setCstCode(const QString &text) = 0;
        virtual void setDataCode(const QString &text) = 0;
        virtual void setStatus(const QString &text) = 0;
        virtual void setProgress(int value) = 0;
        virtual void closeWindow() = 0;
    };

    IrManager(Link &link, View &view, QObject *parent = nullptr);

    // The dialog's members.
    int codefocus = 1; // the cell that receives the next learnt data code
    int method = 0;    // 0 while reading, 1 while writing or verifying

    // A fresh dialog: empty white cells, codefocus 1.
    void opening();
    // A code cell received the input focus.
    void focusRule(int index);
    // Buttons.
    void startRead();
    void writeCode(); // the write check, then the write sequence when it passes
    // The write check alone: marks the cells, sets the status text, true when nothing failed.
    bool writeCheck();
    // A reply while the device is in IR code set mode.
    void onReply(const QString &reply);
    void quit();

    const QColor &colour(int index) const { return m_colour[index]; }

private:
    void onReadReply(const QString &code);
    // Puts a code read from the device into the cell of codeInt; false, with the cell marked,
    // when what came is no code.
    bool takeReadCode(const QString &code);
    void onWriteReply();
    void onLearnReply(const QString &reply);
    void setColour(int index, const QColor &colour);
    // Sends a line of a transfer; a line that cannot go out ends the transfer with a message.
    bool send(const QString &line);

    Link &m_link;
    View &m_view;
    std::array<QColor, IrCodes::count> m_colour;
};
