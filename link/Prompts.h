#pragma once

#include <QString>

// Modal messages to the operator; the real one shows message boxes, tests record what was shown.
class Prompts {
public:
    virtual ~Prompts() = default;
    // A message box with one OK button; returns when the operator has closed it. The detail, when
    // given, is a second text under the message (the system's reason for a failure).
    virtual void message(const QString &text, const QString &title, const QString &detail = {}) = 0;
};
