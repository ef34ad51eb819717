#pragma once

#include <QString>

// Modal questions to the operator: message boxes and file dialogs. The real one shows them; tests
// record what was shown and answer file dialogs themselves.
class Prompts {
public:
    virtual ~Prompts() = default;
    // A message box with one OK button; returns when the operator has closed it. The detail, when
    // given, is a second text under the message (the system's reason for a failure).
    virtual void message(const QString &text, const QString &title, const QString &detail = {}) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool confirm(const QString &text, const QString &title, const QString &detail = {}) = 0;
    // File dialogs with one filter such as "EDID(*.bin)"; an empty path when the operator cancels.
    virtual QString openFileName(const QString &filter) = 0;
    virtual QString saveFileName(const QString &filter) = 0;
};
