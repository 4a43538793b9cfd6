// The login manager's power calls (org.freedesktop.login1.Manager) on one D-Bus connection:
// the idle/sleep block lock whose descriptor is the lock, suspend, hibernate, power off, and
// the wake-up after a sleep. Polkit decides; a refusal is an error with the manager's message.
//
// Threads: KeepAwake, Expire and Release from any thread (one lock guards the descriptor);
// the asynchronous answers and the wake-up come on the thread that owns the connection's
// event loop (the main thread).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class LoginManager {
 public:
  // `address`: a bus address; empty: the system bus, which stays unconnected while
  // ZELKORA_TEST or CI is set (tests give the address of a bus of their own).
  explicit LoginManager(const std::string& address);
  ~LoginManager();
  LoginManager(const LoginManager&) = delete;
  LoginManager& operator=(const LoginManager&) = delete;

  bool Connected() const;
  // Takes the lock ("idle:sleep", "Zelkora", "Search in progress", "block") when it is not
  // held; either way the hold runs `holdMs` from `nowMs`. False when the lock could not be taken.
  bool KeepAwake(uint64_t nowMs, uint32_t holdMs);
  // Closes the lock when its hold ran out at `nowMs`; true when it closed it.
  bool Expire(uint64_t nowMs);
  // Closes the lock at once.
  void Release();
  bool Holding() const;
  // Suspend (or Hibernate) with interactive false, sent without waiting: false when it could not
  // be sent. `answer` gets the manager's answer (ok, or the error's name and message); `woke`
  // comes with PrepareForSleep(false) after a sleep that happened.
  bool Sleep(bool hibernate, std::function<void(bool ok, const std::string& error)> answer,
             std::function<void()> woke);
  bool PowerOff(std::function<void(bool ok, const std::string& error)> answer);
  // The error of the last call that failed at once.
  std::string LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
