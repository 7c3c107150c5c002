#include "site/playlists.h"

#include <algorithm>

namespace indir {
namespace {

// Why a playlist's pages may stop early: with an old client version the site gives fewer pages.
constexpr std::string_view kStaleBrowseVersion =
    "indir'in siteye bildirdiği web istemcisi sürümü eskimiş olabilir";

// `n` with Turkish group separators: 1.234.
std::string turkish_number(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
  return digits;
}

// The count a playlist states includes entries the site hides from everyone, so a list may
// end a few short of it; only a gap beyond that is worth a warning.
bool clearly_short(std::size_t found, std::size_t stated) {
  return found + std::max<std::size_t>(2, stated / 20) < stated;
}

// The most entries a list that states `stated` is followed to: a list that has grown since its
// first page still fits, a list whose pages never end does not.
std::size_t beyond_stated(std::size_t stated) {
  return stated + std::max<std::size_t>(50, stated / 10);
}

}  // namespace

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
  if (answer.status != 200) throw refused_browse(answer, "oynatma listesi");
  return read_playlist_page(answer.body);
}

ListPage PlaylistReader::next_page() {
  if (mix_) return read_mix_page(ask_mix(last_id_));
  const ApiAnswer answer =
      post_api(c_, "browse", c_.settings.browse_identity, {{"continuation", token_}});
  if (answer.status != 200) throw refused_browse(answer, "oynatma listesinin devamı");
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
  if (page.stated) stated_ = page.stated;
  for (const std::string& id : page.listed_ids) keep(id, listed_);
  std::size_t added = 0;
  for (const ListEntry& entry : page.entries) {
    if (is_hidden(entry.title) || !keep(entry.video_id, seen_)) continue;
    pending_.push_back(entry);
    ++added;
  }
  if (!page.entries.empty()) last_id_ = page.entries.back().video_id;
  empty_pages_ = added == 0 ? empty_pages_ + 1 : 0;
  if (mix_) {
    done_ = added == 0 || seen_.size() >= cap();
    return;
  }
  token_ = page.continuation;
  cut_ = cut_ || (!token_.empty() && std::max(listed_.size(), seen_.size()) >= cap());
  done_ = token_.empty() || !tokens_.insert(token_).second || empty_pages_ >= 2 || cut_;
}

// Entries that do not say in fields that they are hidden (lockups, mix entries) may still be
// titled as such, in the language asked.
bool PlaylistReader::is_hidden(std::string_view title) const {
  const auto& titles = c_.settings.words.hidden_entries;
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

// Adds `id` to `ids` unless it is there or `ids` is full (which cuts a playlist); true when added.
bool PlaylistReader::keep(const std::string& id, std::set<std::string>& ids) {
  if (ids.contains(id)) return false;
  if (ids.size() >= cap()) {
    cut_ = !mix_;
    return false;
  }
  return ids.insert(id).second;
}

std::size_t PlaylistReader::cap() const {
  if (mix_) return c_.settings.mix_cap;
  const std::size_t most = c_.settings.max_playlist_videos;
  return stated_ ? std::min(most, beyond_stated(*stated_)) : most;
}

std::string PlaylistReader::shortfall() const {
  if (mix_ || !done_ || !pending_.empty()) return "";
  if (cut_) {
    const std::string taken = turkish_number(seen_.size());
    if (!stated_)
      return "Uyarı: liste bitmek bilmiyor; ilk " + taken + " video alındı, gerisi bırakıldı.";
    return "Uyarı: listede " + turkish_number(*stated_) +
           " video olduğu yazıyor ama sayfaları bitmek bilmiyor; ilk " + taken +
           " video alındı, gerisi bırakıldı.";
  }
  if (!stated_) return "";
  if (!clearly_short(listed_.size(), *stated_)) return "";
  return "Uyarı: " + found_so_far() + "; " + std::string(kStaleBrowseVersion) + ".";
}

// A browse answer of 400 is what an outdated client version gets, possibly after some pages.
SiteError PlaylistReader::refused_browse(const ApiAnswer& answer, std::string_view what) const {
  if (answer.status != 400) return refused_page(answer, what);
  std::string text = std::string(what) + " açılamadı (HTTP 400)" +
                     quote_site(read_api_error(answer.body).message) + "; ";
  if (stated_ || !listed_.empty()) text += found_so_far() + "; ";
  return SiteError(text + std::string(kStaleBrowseVersion));
}

std::string PlaylistReader::found_so_far() const {
  const std::string found = turkish_number(listed_.size());
  if (!stated_) return "şu ana dek " + found + " video bulundu";
  return "listede " + turkish_number(*stated_) + " video olduğu yazıyor ama " + found +
         " tanesi bulundu";
}

}  // namespace indir
