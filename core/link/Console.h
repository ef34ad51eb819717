#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class Prompts;
class SerialControl;

// The Send side of the message console: the send mode, and turning the Send box into bytes.
class Console : public QObject {
    Q_OBJECT
public:
    enum class Mode { Text, Hex };

    // Text mode: the box's characters, each line break as CR LF. Characters outside ASCII cannot go
    // on the line; the first one is reported and nothing is sent.
    struct Conversion {
        QByteArray bytes;
        qsizetype badIndex = -1; // position of the first character that refused the send
    };
    static Conversion textBytes(const QString &box);
    // Hex mode: pairs of hexadecimal digits make bytes, a blank (or tab or line break) ends a lone
    // digit as a byte of its own; any other character refuses the send.
    static Conversion hexBytes(const QString &box);
    // Whether a typed character reaches the Send box in hex mode.
    static bool acceptsHexKey(QChar typed);

    Console(SerialControl &port, Prompts &prompts, QObject *parent = nullptr);

    Mode mode() const { return m_mode; }
    // The caption of the Send box's label, which names the mode.
    QString caption() const;
    void toggleMode();

    // Sends the Send box's text in the current mode; every failure is reported to the operator.
    void send(const QString &box);
    // Puts a command line that was just sent into the Send box, in text mode, so that Send repeats
    // it.
    void showSent(const QString &line);

signals:
    void modeChanged();
    void sendBoxFilled(const QString &line);

private:
    void setMode(Mode mode);

    SerialControl &m_port;
    Prompts &m_prompts;
    Mode m_mode = Mode::Text;
};
