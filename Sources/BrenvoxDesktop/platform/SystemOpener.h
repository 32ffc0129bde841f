#pragma once

#include <QUrl>

namespace brenvox {

// Hands an address to the desktop's default handler (browser, mail, phone…). Tests replace it.
class SystemOpener
{
public:
    virtual ~SystemOpener() = default;
    // False when nothing was opened: a refused scheme or the desktop had no handler.
    virtual bool open(const QUrl &url) = 0;
};

} // namespace brenvox
