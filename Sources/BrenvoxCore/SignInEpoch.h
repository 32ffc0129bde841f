#pragma once

#include <QtGlobal>
#include <memory>

namespace brenvox {

// Counts the sign-ins that have ended. A task takes a ticket when it starts and, after each wait,
// asks the ticket whether its result is still for the current sign-in. A ticket outlives the
// epoch's owner and then answers that it is gone.
class SignInEpoch
{
public:
    class Ticket
    {
    public:
        Ticket() = default;

        // The owner still exists and no sign-in has ended since the ticket was taken.
        bool isCurrent() const
        {
            const auto count = m_count.lock();
            return count && *count == m_taken;
        }
        // The owner still exists and a sign-in has ended since: the result belongs to nobody.
        bool isOvertaken() const
        {
            const auto count = m_count.lock();
            return count && *count != m_taken;
        }
        bool ownerGone() const { return m_count.expired(); }

    private:
        friend class SignInEpoch;
        Ticket(std::weak_ptr<const quint64> count, quint64 taken)
            : m_count(std::move(count))
            , m_taken(taken)
        {
        }

        std::weak_ptr<const quint64> m_count;
        quint64 m_taken = 0;
    };

    SignInEpoch() = default;
    SignInEpoch(const SignInEpoch &) = delete;
    SignInEpoch &operator=(const SignInEpoch &) = delete;

    Ticket ticket() const { return Ticket(m_count, *m_count); }
    // A sign-in ended: every ticket taken before is overtaken.
    void advance() { ++*m_count; }
    quint64 value() const { return *m_count; }

private:
    std::shared_ptr<quint64> m_count = std::make_shared<quint64>(0);
};

} // namespace brenvox
