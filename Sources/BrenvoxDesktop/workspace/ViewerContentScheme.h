#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class QWebEngineProfile;

namespace brenvox {

// The private scheme that serves a viewer's bytes when they are too large for
// QWebEnginePage::setContent (its data address is limited to 2 MB). Each content gets an address
// of its own, brenvox-content://<random id>/, that answers only while the content is registered.
inline constexpr auto kViewerContentScheme = "brenvox-content";

// Registers the scheme with the engine. Call before the first profile exists.
void registerViewerContentScheme();

// Holds bytes for one viewer until it is destroyed, and makes sure profile can serve them.
class ViewerContentRegistration
{
public:
    ViewerContentRegistration(QWebEngineProfile *profile, QByteArray bytes, QString mimeType);
    ~ViewerContentRegistration();
    ViewerContentRegistration(const ViewerContentRegistration &) = delete;
    ViewerContentRegistration &operator=(const ViewerContentRegistration &) = delete;

    QUrl url() const { return m_url; }

private:
    QUrl m_url;
    QString m_id;
};

// True when url is an address of this scheme (any content).
bool isViewerContentUrl(const QUrl &url);

} // namespace brenvox
