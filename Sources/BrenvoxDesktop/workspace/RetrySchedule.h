#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <optional>

namespace brenvox {

// The automatic retry under an error overlay. Each retry armed waits the next of the delays
// (the last one repeats) until the count is reset, so a workspace that keeps failing is asked
// for less and less often.
class RetrySchedule : public QObject
{
    Q_OBJECT

public:
    using Delays = std::array<std::chrono::milliseconds, 4>;

    explicit RetrySchedule(Delays delays, QObject *parent = nullptr);

    // When the armed retry is due; absent while none is armed.
    std::optional<QDateTime> retryAt() const { return m_retryAt; }

    // Arms the next retry, replacing one that waits.
    void arm();
    void cancel();
    // The next retry armed waits the first delay again.
    void resetCount() { m_count = 0; }

Q_SIGNALS:
    void retryAtChanged();
    // The armed retry is due (retryAt() is absent again by now).
    void due();

private:
    void setRetryAt(std::optional<QDateTime> at);
    void fire();

    const Delays m_delays;
    QTimer m_timer;
    std::optional<QDateTime> m_retryAt;
    int m_count = 0;
};

} // namespace brenvox
