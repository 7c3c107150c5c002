#pragma once

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "site/api_call.h"
#include "site/site_address.h"
#include "site/site_context.h"
#include "site/site_json.h"

// Playlists and mixes, read a page at a time as their videos are used up.

namespace indir {

/// The entries of the playlist or mix that `address` names, in order and each video once.
/// A mix (its id starts with the table's mix prefix) is endless, so only its first
/// `settings.mix_cap` videos are taken. A playlist whose pages go on clearly past the count it
/// states (or past `settings.max_playlist_videos`) is cut there. `context` must outlive it.
class PlaylistReader {
 public:
  /// Reads the first page right away. Throws SiteError quoting the site, NetworkError.
  PlaylistReader(SiteContext& context, SiteAddress address);

  /// The list's title as the site shows it.
  const std::string& title() const { return title_; }

  /// The next entry, asking for another page when this one is used up; nothing after the last.
  /// Throws SiteError, NetworkError.
  std::optional<ListEntry> next();

  /// After the last entry: a Turkish warning line when the playlist ended clearly short of the
  /// count it states, saying how many of how many were found, or when it was cut; "" otherwise,
  /// and for mixes.
  std::string shortfall() const;

 private:
  ListPage first_page();
  ListPage next_page();
  Json ask_mix(const std::string& video_id);
  void take(const ListPage& page);
  SiteError refused_browse(const ApiAnswer& answer, std::string_view what) const;
  std::string found_so_far() const;
  std::size_t cap() const;
  bool is_hidden(std::string_view title) const;
  bool keep(const std::string& id, std::set<std::string>& ids);

  SiteContext& c_;
  SiteAddress address_;
  bool mix_;
  std::string title_;
  std::deque<ListEntry> pending_;
  std::set<std::string> seen_;
  std::set<std::string> listed_;  // every entry the pages gave, unavailable ones included
  std::optional<std::size_t> stated_;
  std::set<std::string> tokens_;
  std::string token_;
  std::string last_id_;
  int empty_pages_ = 0;
  bool done_ = false;
  bool cut_ = false;  // the list went on past cap()
};

}  // namespace indir
