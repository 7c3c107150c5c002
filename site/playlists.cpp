#include "site/playlists.h"

#include "site/api_call.h"

namespace indir {

PlaylistReader::PlaylistReader(SiteContext& context, SiteAddress address)
    : c_(context),
      address_(std::move(address)),
      mix_(address_.playlist_id.starts_with(context.settings.mix_prefix)) {
  const ListPage page = mix_ ? read_mix_page(ask_mix(address_.video_id)) : first_page();
  title_ = page.title;
  take(page);
}

std::optional<ListEntry> PlaylistReader::next() {
  while (pending_.empty() && !done_) take(next_page());
  if (pending_.empty()) return std::nullopt;
  ListEntry entry = std::move(pending_.front());
  pending_.pop_front();
  return entry;
}

ListPage PlaylistReader::first_page() {
  const std::string browse_id =
      std::string(c_.settings.playlist_browse_prefix) + address_.playlist_id;
  const ApiAnswer answer =
      post_api(c_, "browse", c_.settings.browse_identity, {{"browseId", browse_id}});
  if (answer.status != 200) throw refused_page(answer, "oynatma listesi");
  return read_playlist_page(answer.body);
}

ListPage PlaylistReader::next_page() {
  if (mix_) return read_mix_page(ask_mix(last_id_));
  const ApiAnswer answer =
      post_api(c_, "browse", c_.settings.browse_identity, {{"continuation", token_}});
  if (answer.status != 200) throw refused_page(answer, "oynatma listesinin devamı");
  return read_playlist_continuation(answer.body);
}

Json PlaylistReader::ask_mix(const std::string& video_id) {
  Json body = {{"playlistId", address_.playlist_id}};
  if (!video_id.empty()) body["videoId"] = video_id;
  const ApiAnswer answer = post_api(c_, "next", c_.settings.browse_identity, body);
  if (answer.status != 200) throw refused_page(answer, "karışık liste");
  return answer.body;
}

// Queues the page's new videos and decides whether another page is worth
// asking for: a missing or repeated token, two pages without anything new,
// or a full mix end the list.
void PlaylistReader::take(const ListPage& page) {
  std::size_t added = 0;
  for (const ListEntry& entry : page.entries) {
    if (mix_ && seen_.size() >= c_.settings.mix_cap) break;
    if (!seen_.insert(entry.video_id).second) continue;
    pending_.push_back(entry);
    ++added;
  }
  if (!page.entries.empty()) last_id_ = page.entries.back().video_id;
  empty_pages_ = added == 0 ? empty_pages_ + 1 : 0;
  if (mix_) {
    done_ = added == 0 || seen_.size() >= c_.settings.mix_cap;
    return;
  }
  token_ = page.continuation;
  done_ = token_.empty() || !tokens_.insert(token_).second || empty_pages_ >= 2;
}

}  // namespace indir
