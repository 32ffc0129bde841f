#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace brenvox {

class Session;
class Workspace;

// Where the user was: the app link of the workspace page they last saw, with whose it is. Kept
// in the settings under "lastPage/identity" and "lastPage/link" at quit and when the sign-in
// expires; at the next sign-in of the same user the workspace opens there, like a deep link. A
// sign-out clears it. Another user never gets it, and a link that no longer parses is dropped.
class LastPage : public QObject
{
    Q_OBJECT

public:
    LastPage(Session *session, Workspace *web, QObject *parent = nullptr);
    ~LastPage() override;

    // Writes the page last seen (if any page was seen since the sign-in) and forgets it.
    void save();
    // A sign-out by the user: nothing is kept, in memory or in the settings.
    void clear();
    // A user signed in: once their identity is known, the stored page of the same user opens.
    void signedIn();
    // Something else opens now (a deep link, a notification): the stored page gives way.
    void cancelRestore();

    // The page seen last in this sign-in, as an app link.
    std::optional<QString> seen() const { return m_link; }

private:
    void track();
    void meChanged();
    void restore(qint64 identity);

    QPointer<Session> m_session;
    QPointer<Workspace> m_web;
    std::optional<qint64> m_identity;
    std::optional<QString> m_link;
    bool m_restorePending = false;
};

} // namespace brenvox
