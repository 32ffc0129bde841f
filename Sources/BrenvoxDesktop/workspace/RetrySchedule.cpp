/*
 * Waits through a single-shot timer whose delay grows with each arm. retryAt is published with a
 * change signal and cleared before due is emitted.
 */
#include "workspace/RetrySchedule.h"

#include <algorithm>

namespace brenvox {

RetrySchedule::RetrySchedule(Delays delays, QObject *parent)
    : QObject(parent)
    , m_delays(delays)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RetrySchedule::fire);
}

void RetrySchedule::arm()
{
    m_timer.stop();
    setRetryAt(std::nullopt);
    // The count is clamped to the last index: with four delays, the fourth arm and every later one
    // wait the last delay.
    const auto delay = m_delays[std::min<size_t>(size_t(m_count), m_delays.size() - 1)];
    ++m_count;
    setRetryAt(QDateTime::currentDateTimeUtc().addMSecs(delay.count()));
    m_timer.start(delay);
}

void RetrySchedule::cancel()
{
    m_timer.stop();
    setRetryAt(std::nullopt);
}

void RetrySchedule::setRetryAt(std::optional<QDateTime> at)
{
    if (at == m_retryAt)
        return;
    m_retryAt = at;
    Q_EMIT retryAtChanged();
}

void RetrySchedule::fire()
{
    setRetryAt(std::nullopt);
    Q_EMIT due();
}

} // namespace brenvox
