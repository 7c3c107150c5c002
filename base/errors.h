#pragma once

#include <stdexcept>
#include <string>

namespace indir {

/// A failure the user is told about. what() is Turkish text that reads well
/// after "Hata oluştu: ".
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The network failed: no connection, a stall, a broken transfer.
class NetworkError : public Error {
 public:
  using Error::Error;
};

/// Nothing answered at all: the name did not resolve, or no connection (secure handshake
/// included) was made in time. Waiting and asking again rarely helps: the user is told at once.
class NoAnswer : public NetworkError {
 public:
  using NetworkError::NetworkError;
};

/// A network failure that no retry can change: an untrusted certificate, a malformed address,
/// an unsupported protocol.
class LastingNetworkError : public NetworkError {
 public:
  using NetworkError::NetworkError;
};

/// The video site refused or answered with something we cannot use.
class SiteError : public Error {
 public:
  using Error::Error;
};

/// The site says we ask too often ("try again later" beyond the waits we give it).
class RateLimited : public SiteError {
 public:
  using SiteError::SiteError;
};

/// A media file whose boxes are wrong: cut short, contradicting themselves, or not holding the
/// picture or sound they claim to.
class MediaFormatError : public Error {
 public:
  using Error::Error;
};

/// A file or folder could not be read or written.
class StorageError : public Error {
 public:
  using Error::Error;
};

/// A sound cue could not be read or played.
class CueError : public Error {
 public:
  using Error::Error;
};

/// Standard input ended while the program waited for an answer.
class InputClosed : public Error {
 public:
  using Error::Error;
};

/// The user asked the program to stop (Ctrl+C, a termination signal, the console closing) while
/// it downloaded; what had arrived is recorded. Not an Error: nothing catches it on the way out.
class Interrupted : public std::runtime_error {
 public:
  /// `exit_status` is what the program ends with: 128 + the signal's number.
  explicit Interrupted(int exit_status)
      : std::runtime_error("indirme durduruldu"), exit_status_(exit_status) {}

  int exit_status() const { return exit_status_; }

 private:
  int exit_status_;
};

}  // namespace indir
