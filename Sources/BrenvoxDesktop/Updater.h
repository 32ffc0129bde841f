#pragma once

#include <QObject>
#include <QString>

namespace brenvox {

// Our own update check against a JSON feed fixed at build time. Without a feed there is no
// controller: checks are disabled and do nothing. It never downloads or runs anything.
class Updater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks WRITE setAutomaticallyChecks NOTIFY
                   automaticallyChecksChanged)

public:
    // The build's feed address.
    explicit Updater(QObject *parent = nullptr);
    ~Updater() override;

    // Whether an update feed is configured (the settings screen shows the update row only then).
    bool hasController() const;
    bool canCheck() const { return m_canCheck; }
    bool automaticallyChecks() const { return m_automaticallyChecks; }
    void setAutomaticallyChecks(bool on);
    // A user-initiated check with its own dialog; nothing without a controller.
    void checkForUpdates();
    // "1.4.0（52）"
    QString version() const;

Q_SIGNALS:
    void canCheckChanged(bool canCheck);
    void automaticallyChecksChanged(bool on);

private:
    bool m_canCheck = false;
    bool m_automaticallyChecks = false;
};

} // namespace brenvox
