/*
 * Implements a notification's record as a pure state machine: nextPost takes a record by value
 * with an event and returns the changed record and one action for the caller to carry out. settle
 * derives the stage from serverId and inFlight, except removing, which stays until a show resets
 * it. send counts each outgoing Notify in inFlight and first swaps in a show that was waiting for
 * the number. notificationBody builds the posted text, and the name functions label values for
 * logs.
 */
#include "PostedNotification.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace brenvox {

namespace {

// The stage the numbers say, for a record that is not being removed.
PostStage settled(const PostedNotification &posted)
{
    // A number of 0 means no answer yet: with inFlight 1 that is posting, with 0 unposted; a
    // nonzero number gives replacing or shown in the same way.
    if (posted.serverId == 0)
        return posted.inFlight > 0 ? PostStage::posting : PostStage::unposted;
    return posted.inFlight > 0 ? PostStage::replacing : PostStage::shown;
}

PostStep settle(PostedNotification posted, PostAction action = PostAction::none)
{
    // Removing is left as set, so answers that arrive during a removal still end in close and
    // forget.
    if (posted.stage != PostStage::removing)
        posted.stage = settled(posted);
    return { posted, action };
}

// Sends what is shown, or the show that waited for the number.
PostStep send(PostedNotification posted, PostAction action)
{
    // The waiting show becomes what is sent, so the post replaces the number just answered instead
    // of adding a second banner.
    if (posted.waiting) {
        posted.notification = *posted.waiting;
        posted.waiting.reset();
    }
    ++posted.inFlight;
    return settle(posted, action);
}

} // namespace

QString notificationBody(const DesktopNotification &notification, bool markup)
{
    QStringList lines;
    if (!notification.storeName.isEmpty())
        lines << notification.storeName;
    if (!notification.body.isEmpty())
        lines << notification.body;
    // Store name and text are joined by a newline; if either is empty only the other remains, and
    // both empty give an empty body.
    const QString body = lines.join(u'\n');
    if (!markup)
        return body;
    QString escaped;
    escaped.reserve(body.size());
    // Only &, < and > are escaped; quotes pass unchanged.
    for (const QChar c : body) {
        if (c == u'&')
            escaped += u"&amp;"_s;
        else if (c == u'<')
            escaped += u"&lt;"_s;
        else if (c == u'>')
            escaped += u"&gt;"_s;
        else
            escaped += c;
    }
    return escaped;
}

const char *postStageName(PostStage stage)
{
    switch (stage) {
    case PostStage::unposted:
        return "unposted";
    case PostStage::posting:
        return "posting";
    case PostStage::shown:
        return "shown";
    case PostStage::replacing:
        return "replacing";
    case PostStage::removing:
        return "removing";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

const char *postEventName(PostEvent event)
{
    switch (event) {
    case PostEvent::show:
        return "show";
    case PostEvent::answered:
        return "answered";
    case PostEvent::refused:
        return "refused";
    case PostEvent::refusedAgain:
        return "refusedAgain";
    case PostEvent::retryDue:
        return "retryDue";
    case PostEvent::remove:
        return "remove";
    case PostEvent::closed:
        return "closed";
    }
    return "?";
}

const char *postActionName(PostAction action)
{
    switch (action) {
    case PostAction::none:
        return "none";
    case PostAction::post:
        return "post";
    case PostAction::postRetry:
        return "postRetry";
    case PostAction::retryLater:
        return "retryLater";
    case PostAction::close:
        return "close";
    case PostAction::forget:
        return "forget";
    case PostAction::closeAndForget:
        return "closeAndForget";
    }
    return "?";
}

PostStep nextPost(PostedNotification posted, PostEvent event, const PostInput &input)
{
    const bool removing = posted.stage == PostStage::removing;
    switch (event) {
    case PostEvent::show:
        posted.stage = PostStage::unposted; // listed again, whatever the numbers say
        // While the first Notify has no number yet, sending another would add a second banner, so
        // the show is parked in waiting; a later show overwrites it, so only the newest is kept.
        if (posted.serverId == 0 && posted.inFlight > 0) {
            posted.waiting = input.notification;
            return settle(posted);
        }
        posted.notification = input.notification;
        posted.waiting.reset();
        return send(posted, PostAction::post);
    case PostEvent::answered:
        // While removing, earlier answers only update the number; the last one, with inFlight
        // reaching 0, closes that number and forgets the record.
        --posted.inFlight;
        posted.serverId = input.serverId;
        if (removing)
            return { posted, posted.inFlight == 0 ? PostAction::closeAndForget : PostAction::none };
        if (posted.waiting)
            return send(posted, PostAction::post);
        return settle(posted);
    case PostEvent::refused:
        // A first refusal leaves inFlight as it is: the pending retry keeps counting until
        // retryDue.
        if (!removing)
            return { posted, PostAction::retryLater }; // the retry counts as on its way meanwhile
        [[fallthrough]];
    case PostEvent::refusedAgain:
        --posted.inFlight;
        // Another Notify that is still out will settle the record, so this refusal changes nothing
        // else.
        if (posted.inFlight > 0)
            return { posted, PostAction::none };
        if (removing)
            return { posted, PostAction::forget };
        if (posted.waiting)
            return send(posted, PostAction::post);
        return settle(posted);
    case PostEvent::retryDue:
        --posted.inFlight;
        if (removing)
            return { posted, posted.inFlight == 0 ? PostAction::forget : PostAction::none };
        // Sends the waiting show if there is one, else the same notification again, and counts it
        // back in flight.
        return send(posted, PostAction::postRetry);
    case PostEvent::remove: {
        posted.waiting.reset();
        // A number already given is closed at once even while calls are still out; while removing,
        // the number the last answer brings is closed when it arrives.
        const bool close = posted.serverId != 0;
        if (posted.inFlight == 0)
            return { posted, close ? PostAction::closeAndForget : PostAction::forget };
        posted.stage = PostStage::removing;
        return { posted, close ? PostAction::close : PostAction::none };
    }
    case PostEvent::closed:
        if (posted.inFlight == 0)
            return { posted, PostAction::forget };
        // Clearing serverId turns replacing back into posting through settle.
        posted.serverId = 0;
        return settle(posted);
    }
    Q_UNREACHABLE();
    return { posted, PostAction::none };
}

} // namespace brenvox
