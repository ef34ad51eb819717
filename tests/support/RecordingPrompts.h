#pragma once

#include "link/Prompts.h"

#include <QList>
#include <QString>
#include <QStringList>

// Records every message instead of showing it, and answers file dialogs from a queue (an empty
// queue answers as a cancel).
class RecordingPrompts : public Prompts {
public:
    QStringList nextFiles;   // answers to the next file dialogs, in order
    QStringList fileFilters; // the filter of every file dialog shown

    struct Shown {
        QString text;
        QString title;
        QString detail;
    };
    QList<Shown> shown;

    void message(const QString &text, const QString &title, const QString &detail = {}) override
    {
        shown.append({text, title, detail});
    }

    QString openFileName(const QString &filter) override { return answerFile(filter); }
    QString saveFileName(const QString &filter) override { return answerFile(filter); }

    // "text|title" of each message, for compact comparisons.
    QStringList summary() const
    {
        QStringList lines;
        for (const Shown &s : shown)
            lines << s.text + u'|' + s.title;
        return lines;
    }

private:
    QString answerFile(const QString &filter)
    {
        fileFilters << filter;
        return nextFiles.isEmpty() ? QString() : nextFiles.takeFirst();
    }
};
