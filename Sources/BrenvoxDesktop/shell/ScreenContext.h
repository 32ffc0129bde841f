#pragma once

#include <QList>
#include <QSslCertificate>

namespace brenvox {

class Session;
class ShellSettings;
class Workspace;

// The shared objects every screen reads; all outlive the screens.
struct ScreenContext
{
    Session *session = nullptr;
    Workspace *web = nullptr;
    // What the settings sheet reads and changes of the shell; absent: the sheet shows nothing of it.
    ShellSettings *settings = nullptr;
    // The extra CA (BRENVOX_CA_FILE) that the store icon fetches trust besides the system's.
    QList<QSslCertificate> trustedCertificates;
};

} // namespace brenvox
