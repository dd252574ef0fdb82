// S 0 to S 3 and A 0: a JMS session's life and its transactions.
#include <cstdio>
#include <string>

#include "clibroker/clilog.h"
#include "clibroker/jms_session.h"

namespace clibroker {
namespace {

constexpr char kCannotLogin[] = "cannot login to ZOR middleware, please make sure that ZOR has been started successfully";
constexpr char kCannotBegin[] = "cannot start transaction of ZOR middleware; please check ZOR's log for more details";
constexpr char kNoTransaction[] = "current session doesn't support transaction";

void Trace(const char* what, const JmsSession& s) {
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "%s[%x]", what, s.identifier_);
}

// Logs both kernel sessions in and begins a transaction on each. Every failure undoes the steps
// before it, since SessionCreate refuses a new attempt while either session is still logged in.
int Transacted(JmsSession& s) {
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "SessionAgent_SessionCreate[%x]", s.identifier_);
    if (s.receiving_.Login() != 0) return s.Fail(kJmsErrSession, kCannotLogin);
    if (s.receiving_.Begin() != 0) {
        s.receiving_.Logout();
        return s.Fail(kJmsErrSession, kCannotBegin);
    }
    if (s.sending_.Login() != 0) {
        // Close instead of Logout, because the receiving side already has an open transaction to
        // roll back.
        s.receiving_.Close();
        return s.Fail(kJmsErrSession, kCannotLogin);
    }
    if (s.sending_.Begin() != 0) {
        s.sending_.Logout();
        s.receiving_.Close();
        return s.Fail(kJmsErrSession, kCannotBegin);
    }
    return 0;
}

// Begins a transaction on the receiving side alone: it collects receipts until QueMsgAck commits
// them, while puts on the sending side do not wait for an acknowledge.
int NotTransacted(JmsSession& s, std::int32_t ackMode) {
    if (ackMode != 1 && ackMode != 2) {
        char text[128];
        std::snprintf(text, sizeof text, kUnsupportedSession, 0, ackMode);
        return s.Fail(kJmsErrSession, text);
    }
    if (s.receiving_.Login() != 0) return s.Fail(kJmsErrSession, kCannotLogin);
    if (s.sending_.Login() != 0) {
        s.receiving_.Logout();
        return s.Fail(kJmsErrSession, "cannot login into ZOR, please make sure ZOR has been started successfully ");
    }
    // Begun after both logins, so a failed login above has no open transaction to undo.
    if (s.receiving_.Begin() != 0) {
        s.sending_.Logout();
        s.receiving_.Logout();
        return s.Fail(kJmsErrSession, kCannotBegin);
    }
    return 0;
}

}  // namespace

// transacted_ and state_ are reset first and set again only once the kernel sessions are ready, so
// Established() stays false after a failed create. The reply carries the identifier as decimal
// text.
int SessionCreate(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    Trace("SessionAgent_SessionCreate", s);
    // A second create on a live session is refused and leaves it as it is
    // (after a close the kernel sessions are gone and a new one may begin).
    if (s.receiving_.LoggedIn() || s.sending_.LoggedIn()) {
        CliErrHere(kJmsErrSession);
        CliErrLog("you have already login");
        return s.Reply(-1, kCannotLogin);
    }
    const auto& r = std::get<SessionCreateRequest>(s.request().fields);
    s.selector_ = {};
    s.transacted_ = 0;
    s.state_ = -1;
    if (r.transacted != 0) {
        if (const int failed = Transacted(s); failed != 0) return failed;
        s.transacted_ = r.transacted;
    } else {
        if (const int failed = NotTransacted(s, r.ackMode); failed != 0) return failed;
        s.state_ = r.ackMode;
    }
    return s.ReplyWith(TextReply{std::to_string(s.identifier_)});
}

// The puts are committed first, and the receipts only if that worked, so received messages are not
// used up while the answers to them are lost. On a failure the held files stay listed.
int SessionCommit(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    Trace("SessionAgent_SessionCommit", s);
    if (s.transacted_ == 0) return s.Fail(kJmsErrState, kNoTransaction);
    if (s.sending_.Commit() != 0 || s.receiving_.Commit() != 0)
        return s.Fail(kJmsErrSession, "cannot commit transaction of ZOR; please check ZOR's log for more details");
    // Committed messages now need their sent files, so just the names are dropped. The received
    // messages are consumed, so their files can go.
    s.DropFiles(FileKind::Sent);
    s.DeleteFiles(FileKind::Received);
    // The commit ended both transactions; the session needs new ones for its next puts and gets.
    if (s.sending_.Begin() != 0 || s.receiving_.Begin() != 0) return s.Fail(kJmsErrSession, kCannotBegin);
    return s.Reply(0);
}

int SessionRollback(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    Trace("SessionAgent_SessionRollback", s);
    if (s.transacted_ == 0) return s.Fail(kJmsErrState, kNoTransaction);
    if (s.receiving_.Rollback() != 0 || s.sending_.Rollback() != 0)
        return s.Fail(kJmsErrSession, "cannot rollback transaction of ZOR middleware; please check ZOR's log for more details");
    // The reverse of a commit: received messages can be delivered again and need their files,
    // while the files of undone puts belong to no message.
    s.DropFiles(FileKind::Received);
    s.DeleteFiles(FileKind::Sent);
    if (s.receiving_.Begin() != 0 || s.sending_.Begin() != 0) return s.Fail(kJmsErrSession, kCannotBegin);
    return s.Reply(0);
}

// Settles the held files as a roll-back would, then closes both kernel sessions, which drops
// uncommitted work.
int SessionClose(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    Trace("SessionAgent_SessionClose", s);
    if (s.transacted_ != 0) {
        s.DropFiles(FileKind::Received);
        s.DeleteFiles(FileKind::Sent);
    } else if (s.state_ == 1 || s.state_ == 2) {
        // Names only, no deletion: these are received files not yet acknowledged, and closing the
        // receiving side gives their messages back. Sent files are held in transacted sessions
        // only.
        s.files_.clear();
    } else {
        return s.Fail(kJmsErrState, "try to close unestablished session");
    }
    s.sending_.Close();
    s.receiving_.Close();
    return s.Reply(0);
}

// Commits the whole receiving transaction, so one acknowledge covers every message received since
// the previous one, not a single message.
int QueMsgAck(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    Trace("SessionAgent_QueMsgAck", s);
    if (s.transacted_ != 0) return s.Reply(-1, "client cannot acknowledge message in transaction session");
    if (s.state_ != 1 && s.state_ != 2)
        return s.Reply(-1, "client cannot acknowledge message; because session doesn't support ");
    if (s.receiving_.Commit() != 0)
        return s.Reply(-1, "failed while committing transaction to ZOR, inorder to acknowledge receiving of message");
    if (s.receiving_.Begin() != 0)
        return s.Fail(kJmsErrSession, "failed while startting transaction to ZOR, inorder to acknowledge receiving of message");
    // Must follow the commit: until then a roll-back could bring the messages back, and they would
    // need these files.
    s.DeleteFiles(FileKind::Received);
    return s.Reply(0);
}

}  // namespace clibroker
