#pragma once

#include "core/link/KeptPrompts.h"

#include <QStringList>

// Records every message and question instead of showing it, and answers questions and file
// dialogs from queues (an empty queue answers No, or as a cancel).
class RecordingPrompts : public KeptPrompts {
public:
    QList<bool> nextAnswers; // answers to the next questions, in order: true for Yes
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
    bool answerQuestion() override { return !nextAnswers.isEmpty() && nextAnswers.takeFirst(); }
    QString answerFile(const QString &filter) override
    {
        fileFilters << filter;
        return nextFiles.isEmpty() ? QString() : nextFiles.takeFirst();
    }
};
