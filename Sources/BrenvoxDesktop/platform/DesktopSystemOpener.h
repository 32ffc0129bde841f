#pragma once

#include "platform/SystemOpener.h"

namespace brenvox {

// True for the schemes the desktop may be handed: web, mail, phone, text message, LINE and our
// own. Anything else (file:, smb: and other file shares above all) could start a program
// through the desktop's default handlers, so it is never handed over.
bool isOpenableBySystem(const QUrl &url);

// Opens allowed addresses with the desktop's default handler; refuses the rest.
class DesktopSystemOpener : public SystemOpener
{
public:
    bool open(const QUrl &url) override;
};

} // namespace brenvox
