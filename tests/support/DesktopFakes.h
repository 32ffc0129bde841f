#pragma once

// Recording stand-ins for desktop platform interfaces; only for tests that link BrenvoxDesktop.

#include "LauncherBadge.h"
#include "SystemOpener.h"

#include <QList>
#include <QUrl>

namespace brenvox::test {

// Records every count it is given, for tests of what sets the badge.
class FakeLauncherBadge : public LauncherBadge
{
public:
    void setCount(int count) override { counts.append(count); }
    void setProgress(std::optional<double> value) override { progress.append(value); }
    void setUrgent(bool value) override { urgent.append(value); }
    QList<int> counts;
    QList<std::optional<double>> progress;
    QList<bool> urgent;
};

// Records every URL handed to the browser and answers `succeeds`.
class RecordingOpener : public SystemOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

} // namespace brenvox::test
