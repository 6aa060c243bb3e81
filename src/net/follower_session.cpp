#include "net/follower_session.h"

#include <algorithm>

#include "machine/key_script.h"
#include "protocol/room_code.h"

namespace gloam::net {

using namespace std::chrono_literals;

// Every count of polls a host's run can send is one a follower takes.
static_assert(kMostPolls > kMostPollsLetGoBy + 1);

std::unique_ptr<FollowerSession> FollowerSession::Open(const RelayAddress& relay, std::string code, bool watch,
                                                       std::string compat, std::string& error, std::string token,
                                                       Transport transport, Patience patience) {
  std::unique_ptr<FollowerSession> session(
      new FollowerSession(relay, std::move(code), watch, std::move(compat), std::move(transport), patience));
  session->token_ = std::move(token);
  // A connection that broke before the answer is tried again a few times; a relay
  // that cannot be reached, or that refuses, is the answer.
  for (int attempt = 0;; ++attempt) {
    Fault fault = Fault::Malformed;
    if (session->Enter(error, fault)) return session;
    if (!session->brokeBeforeAnswer_ || attempt >= 4) return nullptr;
    Nap(std::chrono::ceil<std::chrono::milliseconds>(session->link_.patience().comeBackEvery));
  }
}

std::string FollowerSession::JoinText() const {
  return Encode(JoinMessage(watch_ ? Type::Watch : Type::Join, code_, compat_, lines_.size(), token_));
}

bool FollowerSession::Enter(std::string& error, Fault& fault) {
  auto client = link_.Connect(kConnectTimeout, error);
  if (!client) return false;
  client->Send(JoinText());
  auto answer = RelayConnection::Await(*client, kConnectTimeout);
  return Admitted(std::move(client), answer, false, error, fault);
}

bool FollowerSession::Admitted(std::unique_ptr<RelayClient> client, const std::optional<Message>& answer, bool back,
                               std::string& error, Fault& fault) {
  brokeBeforeAnswer_ = !answer;
  if (!answer) {
    error = "the relay " + link_.Relay().Show() + " did not let us in";
    return false;
  }
  if (answer->type == Type::Error) {
    fault = answer->fault;
    error = answer->fault == Fault::NoRoom ? "no room " + ShowRoomCode(code_) + " at the relay " + link_.Relay().Show()
                                           : "the relay " + link_.Relay().Show() + " refused: " + answer->text;
    return false;
  }
  if (answer->type != Type::Welcome) {
    error = "the relay " + link_.Relay().Show() + " did not let us in";
    return false;
  }
  // Back in another seat or role than before (a relay started again could not give
  // this one back as it was): the player is told what it is now.
  const bool reseated = back && answer->seat != seat_;
  const bool recast = back && answer->role != role_;
  role_ = answer->role;
  seat_ = answer->seat;
  token_ = answer->token;
  gap_ = false;
  link_.Use(std::move(client), back);
  if (reseated || recast)
    Say(std::string("back in the room, in ") + (reseated ? "another seat" : "the same seat") +
        (role_ == Role::Guest ? ", as the second player" : ", as a watcher") + (recast ? " now" : ""));
  if (recast) RoleChanged();
  return true;
}

void FollowerSession::Unreadable(const std::string& why) {
  if (lost_ || ++unreadable_ < kUnreadableGivesUp) return;
  lost_ = true;
  lostWhy_ = "the relay " + link_.Relay().Show() + " keeps sending what this copy cannot read (" + why + ")";
}

void FollowerSession::RoleChanged() {
  if (onRole_) onRole_(role_);
}

bool FollowerSession::Handle(const std::string& text) {
  Fault fault = Fault::Malformed;
  std::string why;
  auto m = Decode(text, fault, why);
  if (!m) {
    Unreadable(why);
    return false;
  }
  // What comes after a gap in the stream cannot be placed: the connection is left, and
  // the follower comes back from where it is.
  auto gap = [&](const char* what) {
    gap_ = true;
    Unreadable(std::string(what) + " " + std::to_string(m->seq) + " came where " + std::to_string(lines_.size()) +
               " was due");
    return false;
  };
  switch (m->type) {
    case Type::Step: {
      if (m->seq < lines_.size()) return false;  // held already (the stream sent again)
      if (m->seq > lines_.size()) return gap("step");
      MovedOn();
      HostLine line;
      line.text = m->text;
      line.digest = m->digest;
      std::string why;
      line.step = ParseScriptLine(m->text, why);
      if (!why.empty()) line.step = ScriptStep{};  // unreadable: the comparison will tell
      if (line.step && line.step->TypesKeys()) {
        hostPolls_ = 0;
        // The host typed keys: the guest's sent first, as far as this copy can tell.
        unansweredKeys_ -= std::min(unansweredKeys_, line.step->keys.size());
      }
      lines_.push_back(std::move(line));
      return true;
    }
    case Type::Polls:
      if (m->seq < lines_.size()) return false;
      if (m->seq > lines_.size()) return gap("a count of polls after step");
      if (m->count != hostPolls_) MovedOn();
      hostPolls_ = m->count;
      return true;
    case Type::Clock: {
      if (m->seq > lines_.size()) return gap("readings after step");
      if (m->ticksFrom > ticks_.Size() || m->endsFrom > ends_.Size()) {
        gap_ = true;
        Unreadable("readings came from past the ones held");
        return false;
      }
      // Readings held already (the stream sent again) are skipped by their place.
      uint64_t before = ticks_.Size() + ends_.Size();
      ticks_.Take(m->ticksFrom, m->ticks);
      ends_.Take(m->endsFrom, m->ends);
      if (ticks_.Size() + ends_.Size() == before) return false;
      MovedOn();
      return true;
    }
    case Type::End:
      MovedOn();
      endStatus_ = m->status;
      return true;
    case Type::Role:
      role_ = m->role;
      Say(m->role == Role::Guest ? "the host made you the second player" : "the host made you a watcher");
      RoleChanged();
      return true;
    case Type::Welcome:
      // After a `role`: the token for the new role, which brings it back after a drop.
      if (m->seat == seat_) token_ = m->token;
      return false;
    case Type::HostState: {
      // Said once each way: a follower that comes back to a room whose host is away
      // hears it again from the relay.
      const bool back = m->text == "back";
      // The round trip is to the host: not asked while it is away.
      link_.Pinging(back);
      // Back without having been said gone: the host came back on another connection
      // before the relay saw its old one end (a path gone silent), and the keys the
      // relay passed it meanwhile went into the old one.
      const bool goneUnseen = back && !hostGone_;
      refusalSaid_.clear();
      if (back == hostGone_) {
        hostGone_ = !back;
        Say(back ? "the host is back" : "the host is gone; waiting for it to come back");
        if (onHostState_) onHostState_(back);
      }
      if ((!back || goneUnseen) && unansweredKeys_ > 0 && role_ == Role::Guest) {
        Say("the " + std::to_string(unansweredKeys_) +
            " key(s) typed that the host has not shown typed may not have reached it");
        unansweredKeys_ = 0;
      }
      // The keys typed while it was away (the relay refuses them) go now, in order.
      if (back && link_.Up() && !heldKeys_.empty()) SendHeldKeys();
      return false;
    }
    case Type::Pong:
      link_.Answered(*m, Clock::now());
      return false;
    case Type::Error:
      if (link_.PingRefused(m->fault)) return false;
      // A key the relay refused (the host went away before the relay said so here, or
      // this copy came back to a room whose host is away): the player hears of it.
      // Said once for a run of the same refusal: held keys sent at once to a host whose
      // run ended meanwhile are each refused alike.
      if (m->fault == Fault::NotAllowed && role_ == Role::Guest && m->text != refusalSaid_) {
        Say("the relay says: " + m->text);
        refusalSaid_ = m->text;
      }
      if (m->fault == Fault::Kicked || m->fault == Fault::NoRoom) {
        lost_ = true;
        lostWhy_ = m->text;
      }
      return false;
    default: return false;
  }
}

bool FollowerSession::Pump(std::chrono::milliseconds wait) {
  bool any = false;
  bool leftIt = false;  // the connection was left for what it brought
  if (link_.Client()) {
    auto deadline = Clock::now() + wait;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      auto text = link_.Receive(!any && left.count() > 0 ? left : 0ms);
      if (!text) break;
      unheardKeys_.clear();
      any = Handle(*text) || any;
      if (gap_ || lost_) break;
    }
    if (!gap_ && !lost_ && !endStatus_) link_.PingIfDue(Clock::now());
    const bool unreadable = !gap_ && !link_.Up() && link_.Client()->EndedOnUnreadable();
    if (unreadable) Unreadable(link_.Client()->Reason());
    if ((link_.Up() && !gap_) || lost_) return any;
    leftIt = gap_ || unreadable;
  }
  if (lost_ || endStatus_) return any;
  // The connection went before the end: back with our token, from where we are.
  link_.Dropped(leftIt);
  if (!unheardKeys_.empty()) {
    // Before the keys typed since it dropped, in the order typed.
    heldKeys_.insert(heldKeys_.begin(), unheardKeys_.begin(), unheardKeys_.end());
    if (heldKeys_.size() > kHeldKeysMost) {
      if (droppedKeys_ == 0)
        Say("the connection is down: keys typed past " + std::to_string(kHeldKeysMost) +
            " are dropped until it is back");
      droppedKeys_ += heldKeys_.size() - kHeldKeysMost;
      heldKeys_.resize(kHeldKeysMost);
    }
    unheardKeys_.clear();
  }
  auto t = Clock::now();
  if (link_.GaveUp(t)) {
    lost_ = true;
    lostWhy_ = "lost the relay " + link_.Relay().Show() + " and could not get back";
    // The keys held meanwhile go nowhere now: said in the same line.
    if (!heldKeys_.empty() || droppedKeys_ > 0)
      lostWhy_ += "; the " + std::to_string(heldKeys_.size() + droppedKeys_) +
                  " key(s) typed since it dropped never reached the host";
    return any;
  }
  // The try runs on a thread of its own (a path gone silent holds it for its whole
  // timeout): the game goes on meanwhile, the keys typed held, and its outcome is
  // taken here once it is there.
  if (!link_.Trying() && link_.TimeToTry(t)) link_.BeginTry(JoinText());
  if (auto tried = link_.TakeTry()) {
    std::string error = std::move(tried->error);
    Fault fault = Fault::Malformed;
    if (tried->client && Admitted(std::move(tried->client), tried->answer, true, error, fault)) {
      SendHeldKeys();
      return true;
    }
    if (fault == Fault::Kicked || fault == Fault::Mismatch) {
      lost_ = true;
      lostWhy_ = error;
      return any;
    }
    // A relay started again has the room once its host is back: not a guess a moment.
    if (fault == Fault::NoRoom) link_.TryNoSoonerThan(Clock::now() + link_.patience().noRoomEvery);
  }
  Nap(std::min<std::chrono::milliseconds>(std::max(wait, 1ms), 20ms));
  return any;
}

void FollowerSession::SendKey(const std::string& token) {
  if (role_ != Role::Guest) return;
  // While the relay says the host is away it refuses keys: they are held as while the
  // connection is down, and go once the host is back.
  if (link_.Up() && heldKeys_.empty() && !hostGone_) {
    link_.Send(Encode(KeyMessage(token)));
    unheardKeys_.push_back(token);
    ++unansweredKeys_;
    return;
  }
  // The connection (or the host) is down: the player's keys are kept, in the order
  // typed, and go out once it is back; past the bound they are dropped, and the
  // player is told.
  if (heldKeys_.size() < kHeldKeysMost) {
    heldKeys_.push_back(token);
    return;
  }
  if (droppedKeys_++ == 0)
    Say(std::string(link_.Up() ? "the host is away" : "the connection is down") + ": keys typed past " +
        std::to_string(kHeldKeysMost) + " are dropped until it is back");
}

void FollowerSession::SendHeldKeys() {
  if (role_ == Role::Guest) {
    for (const std::string& token : heldKeys_) link_.Send(Encode(KeyMessage(token)));
    unheardKeys_ = heldKeys_;
    unansweredKeys_ += heldKeys_.size();
    if (!heldKeys_.empty())
      Say("back: the " + std::to_string(heldKeys_.size()) + " key(s) typed meanwhile went to the host" +
          (droppedKeys_ ? ", " + std::to_string(droppedKeys_) + " more were dropped" : ""));
  }
  heldKeys_.clear();
  droppedKeys_ = 0;
}

}  // namespace gloam::net
