// A text that copies share: one string behind every copy, made private again only when a
// copy is changed. Long texts held in two places (a conversation's answers and the
// interface's log of them) are kept once; a copy may cross threads, since the count is
// atomic and a shared string is never written.
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vx::platform {

class SharedText {
 public:
  using size_type = std::string::size_type;
  using value_type = char;
  using const_iterator = std::string::const_iterator;
  using iterator = const_iterator;
  static constexpr size_type npos = std::string::npos;

  SharedText() = default;
  SharedText(std::string text) { assign(std::move(text)); }
  SharedText(std::string_view text) { assign(std::string(text)); }
  SharedText(const char* text) { assign(std::string(text)); }
  SharedText(const char* text, size_type n) { assign(std::string(text, n)); }
  SharedText(size_type n, char c) { assign(std::string(n, c)); }
  template <class It>
  SharedText(It first, It last) {
    assign(std::string(first, last));
  }

  SharedText& operator=(std::string text) { return assign(std::move(text)); }
  SharedText& operator=(std::string_view text) { return assign(std::string(text)); }
  SharedText& operator=(const char* text) { return assign(std::string(text)); }
  SharedText& operator=(char c) { return assign(std::string(1, c)); }

  SharedText& assign(std::string text) {
    if (text.empty()) {
      text_.reset();
    } else if (text_ && unique()) {
      text_->text = std::move(text);
      text_->forget();
    } else {
      text_ = std::make_shared<Held>(std::move(text));
    }
    return *this;
  }
  template <class... A>
  SharedText& assign(A&&... a) {
    return assign(std::string(std::forward<A>(a)...));
  }

  const std::string& str() const { return text_ ? text_->text : empty_text(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }

  // The string to change, no longer shared with any other copy.
  std::string& edit() {
    if (!text_)
      text_ = std::make_shared<Held>(std::string());
    else if (!unique())
      text_ = std::make_shared<Held>(text_->text);
    else
      text_->forget();
    return text_->text;
  }
  // Drops the room a growing string kept, so that what is shared is no larger than the text;
  // a string already shared is left as it is rather than copied.
  void fit() {
    if (text_ && text_->text.capacity() > text_->text.size() && unique())
      text_->text.shrink_to_fit();
  }
  // The size of the text escaped into a JSON string, where a writer worked it
  // out before: kept with the string and shared by its copies, so that a
  // long text sent again and again (a conversation's every request carries
  // it) is not read again to size it; forgotten when the text changes.
  std::optional<size_type> escaped_size() const {
    if (!text_) return 0;
    const size_type n = text_->escaped.load(std::memory_order_relaxed);
    if (n == npos) return std::nullopt;
    return n;
  }
  void keep_escaped_size(size_type n) const {
    if (text_) text_->escaped.store(n, std::memory_order_relaxed);
  }

  // Whether both hold the very same string (not only equal texts).
  bool same_as(const SharedText& other) const { return text_ && text_ == other.text_; }

  size_type size() const { return str().size(); }
  size_type length() const { return str().size(); }
  bool empty() const { return !text_ || text_->text.empty(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  const_iterator begin() const { return str().begin(); }
  const_iterator end() const { return str().end(); }
  auto rbegin() const { return str().rbegin(); }
  auto rend() const { return str().rend(); }
  char front() const { return str().front(); }
  char back() const { return str().back(); }
  char operator[](size_type i) const { return str()[i]; }
  char at(size_type i) const { return str().at(i); }
  size_type capacity() const { return str().capacity(); }

  template <class... A>
  size_type find(A&&... a) const {
    return str().find(std::forward<A>(a)...);
  }
  template <class... A>
  size_type rfind(A&&... a) const {
    return str().rfind(std::forward<A>(a)...);
  }
  template <class... A>
  size_type find_first_of(A&&... a) const {
    return str().find_first_of(std::forward<A>(a)...);
  }
  template <class... A>
  size_type find_last_of(A&&... a) const {
    return str().find_last_of(std::forward<A>(a)...);
  }
  template <class... A>
  size_type find_first_not_of(A&&... a) const {
    return str().find_first_not_of(std::forward<A>(a)...);
  }
  template <class... A>
  size_type find_last_not_of(A&&... a) const {
    return str().find_last_not_of(std::forward<A>(a)...);
  }
  template <class... A>
  int compare(A&&... a) const {
    return str().compare(std::forward<A>(a)...);
  }
  template <class A>
  bool starts_with(A&& a) const {
    return str().starts_with(std::forward<A>(a));
  }
  template <class A>
  bool ends_with(A&& a) const {
    return str().ends_with(std::forward<A>(a));
  }
  template <class A>
  bool contains(A&& a) const {
    return std::string_view(str()).find(std::forward<A>(a)) != npos;
  }
  std::string substr(size_type pos = 0, size_type n = npos) const { return str().substr(pos, n); }

  // Changes: each makes the string private first.
  template <class A>
  SharedText& operator+=(A&& a) {
    edit() += std::forward<A>(a);
    return *this;
  }
  SharedText& operator+=(const SharedText& other) {
    edit() += other.str();
    return *this;
  }
  template <class... A>
  SharedText& append(A&&... a) {
    edit().append(std::forward<A>(a)...);
    return *this;
  }
  SharedText& append(const SharedText& other) {
    edit().append(other.str());
    return *this;
  }
  void push_back(char c) { edit().push_back(c); }
  void pop_back() { edit().pop_back(); }
  void clear() { text_.reset(); }
  void resize(size_type n, char c = '\0') {
    if (n != size()) edit().resize(n, c);
  }
  void reserve(size_type n) { edit().reserve(n); }
  void shrink_to_fit() { fit(); }
  template <class... A>
  SharedText& erase(A&&... a) {
    edit().erase(std::forward<A>(a)...);
    return *this;
  }
  template <class... A>
  SharedText& insert(A&&... a) {
    edit().insert(std::forward<A>(a)...);
    return *this;
  }
  template <class... A>
  SharedText& replace(A&&... a) {
    edit().replace(std::forward<A>(a)...);
    return *this;
  }
  void swap(std::string& other) { std::swap(edit(), other); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend auto operator<=>(const SharedText& a, const SharedText& b) { return a.str() <=> b.str(); }
  friend auto operator<=>(const SharedText& a, std::string_view b) {
    return std::string_view(a.str()) <=> b;
  }
  friend auto operator<=>(const SharedText& a, const std::string& b) { return a.str() <=> b; }
  friend auto operator<=>(const SharedText& a, const char* b) {
    return std::string_view(a.str()) <=> std::string_view(b);
  }

  friend std::string operator+(const SharedText& a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out += a.str();
    out += b;
    return out;
  }
  friend std::string operator+(std::string_view a, const SharedText& b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out += a;
    out += b.str();
    return out;
  }
  friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(std::string&& a, const SharedText& b) {
    return std::move(a) + b.str();
  }
  friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(const SharedText& a, char b) { return a.str() + b; }
  friend std::string operator+(char a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(const SharedText& a, const SharedText& b) {
    return a.str() + b.str();
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

 private:
  // Seeing itself the only holder, a copy may write: the acquire pairs with the release of
  // the last other holder's drop, so its reads are over before the write.
  bool unique() const {
    if (text_.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }
  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }

  struct Held {
    explicit Held(std::string t) : text(std::move(t)) {}
    std::string text;
    mutable std::atomic<size_type> escaped{npos};  // npos: not known
    void forget() { escaped.store(npos, std::memory_order_relaxed); }
  };
  std::shared_ptr<Held> text_;  // null when empty
};

}  // namespace vx::platform
