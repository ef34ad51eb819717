#pragma once

#include "link/KeptPrompts.h"

#include <QStringList>

// Records every message instead of showing it, and answers file dialogs from a queue (an empty
// queue answers as a cancel).
class RecordingPrompts : public KeptPrompts {
public:
    QStringList nextFiles;   // answers to the next file dialogs, in order
    QStringList fileFilters; // the filter of every file dialog shown

    // "text|title" of each message, for compact comparisons.
    QStringList summary() const
    {
        QStringList lines;
        for (const Shown &s : shown)
            lines << s.text + u'|' + s.title;
        return lines;
    }

protected:
    QString answerFile(const QString &filter) override
    {
        fileFilters << filter;
        return nextFiles.isEmpty() ? QString() : nextFiles.takeFirst();
    }
};
