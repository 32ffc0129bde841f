#include "workspace/LastPage.h"

#include "AppLink.h"
#include "SettingsKeys.h"
#include "session/Session.h"
#include "workspace/Workspace.h"

#include <QSettings>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace brenvox {

LastPage::LastPage(Session *session, Workspace *web, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_web(web)
{
    connect(session, &Session::meChanged, this, &LastPage::meChanged);
    connect(web, &Workspace::readyChanged, this, &LastPage::track);
    connect(web, &Workspace::urlChanged, this, &LastPage::track);
}

LastPage::~LastPage() = default;

void LastPage::track()
{
    if (!m_session || !m_web)
        return;
    const auto me = m_session->me();
    if (!me)
        return;
    // Only a page of the workspace that is ready has a link; anything else keeps the last one.
    if (const auto link = m_web->currentLink()) {
        m_identity = me->user.identityId;
        m_link = link;
    }
}

void LastPage::meChanged()
{
    const auto me = m_session ? m_session->me() : std::nullopt;
    if (!me)
        return;
    // A store switch hands over the new store before its page loads: the page already seen
    // stays until the new one is there.
    if (!m_link)
        track();
    if (m_restorePending) {
        m_restorePending = false;
        restore(me->user.identityId);
    }
}

void LastPage::save()
{
    m_restorePending = false;
    if (!m_link || !m_identity)
        return;
    QSettings settings;
    settings.setValue(SettingsKeys::lastPageIdentity, *m_identity);
    settings.setValue(SettingsKeys::lastPageLink, *m_link);
    m_link.reset();
    m_identity.reset();
}

void LastPage::clear()
{
    m_restorePending = false;
    m_link.reset();
    m_identity.reset();
    QSettings settings;
    settings.remove(SettingsKeys::lastPageIdentity);
    settings.remove(SettingsKeys::lastPageLink);
}

void LastPage::signedIn()
{
    m_link.reset();
    m_identity.reset();
    m_restorePending = true;
    meChanged();
}

void LastPage::cancelRestore()
{
    m_restorePending = false;
}

void LastPage::restore(qint64 identity)
{
    const QSettings settings;
    bool ok = false;
    const qint64 stored = settings.value(SettingsKeys::lastPageIdentity).toLongLong(&ok);
    if (!ok || stored != identity || !m_web || !m_session)
        return;
    const auto link = parseAppLink(QUrl(settings.value(SettingsKeys::lastPageLink).toString(), QUrl::StrictMode));
    if (!link || !link->path)
        return;
    // A store the user may no longer open would only end in an alert.
    const auto me = m_session->me();
    if (link->storeId && me && *link->storeId != me->store.storeId
        && std::none_of(me->availableStores.cbegin(), me->availableStores.cend(),
                        [&](const AvailableStore &store) { return store.storeId == *link->storeId; }))
        return;
    m_web->openTarget(link->storeId, *link->path, std::nullopt);
}

} // namespace brenvox
