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

}  // namespace indir
