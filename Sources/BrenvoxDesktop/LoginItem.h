#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace brenvox {

// Launch at login through an XDG autostart entry.
class LoginItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool needsApproval READ needsApproval NOTIFY needsApprovalChanged)

public:
    // ~/.config/autostart and the running executable; reads the state at once.
    explicit LoginItem(QObject *parent = nullptr);
    ~LoginItem() override;

    bool enabled() const { return m_enabled; }
    // Always false on Linux: there is no approval step.
    bool needsApproval() const { return m_needsApproval; }

    void refresh();
    // Absent on success, else one sentence saying what failed; the state is read again either way.
    std::optional<QString> set(bool on);

Q_SIGNALS:
    void enabledChanged(bool enabled);
    void needsApprovalChanged(bool needsApproval);

private:
    bool m_enabled = false;
    bool m_needsApproval = false;
};

} // namespace brenvox
