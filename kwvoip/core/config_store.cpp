// The configuration store and its file loader.
#include "kwvoip/core/config_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct KWVoipConfigItem {
  std::string key;
  std::string value;
};

struct KWVoipConfigSection {
  std::string name;
  std::vector<KWVoipConfigItem> items;
};

struct KWVoipConfig {
  std::string filename;
  std::vector<KWVoipConfigSection> sections;
};

namespace {

constexpr int kLineSize = 1024;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first whitespace-delimited word of [begin, end); empty when there is none.
std::string first_word(const char* begin, const char* end) {
  while (begin < end && is_space(*begin)) ++begin;
  const char* stop = begin;
  while (stop < end && !is_space(*stop)) ++stop;
  return std::string(begin, stop);
}

KWVoipConfigSection* find_section(KWVoipConfig* cfg, const char* name) {
  for (auto& s : cfg->sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

KWVoipConfigItem* find_item(KWVoipConfigSection* sec, const char* key) {
  for (auto& i : sec->items) {
    if (i.key == key) return &i;
  }
  return nullptr;
}

void set_item(KWVoipConfigSection* sec, const std::string& key, const std::string& value) {
  if (KWVoipConfigItem* item = find_item(sec, key.c_str())) {
    item->value = value;
  } else {
    sec->items.push_back({key, value});
  }
}

// One line of the file (at most kLineSize - 1 bytes, with its '\n' when it had one).
void parse_line(KWVoipConfig* cfg, KWVoipConfigSection** current, const char* line) {
  const char* end = line + strlen(line);
  const char* p = line;
  while (*p == ' ') ++p;
  if (*p == '[') {
    const char* close = strchr(p + 1, ']');
    if (close == nullptr) return;
    std::string name = first_word(p + 1, close);
    if (name.empty()) return;
    KWVoipConfigSection* sec = find_section(cfg, name.c_str());
    if (sec == nullptr) {
      cfg->sections.push_back({name, {}});
      sec = &cfg->sections.back();
    }
    *current = sec;
    return;
  }
  const char* eq = strchr(line, '=');
  if (eq == nullptr) return;
  std::string key = first_word(line, eq);
  if (key.empty()) return;
  std::string value(eq + 1, end);
  if (!value.empty() && value.back() == '\n') {
    value.pop_back();
    while (value.size() > 1 && value.back() == ' ') value.pop_back();
    if (value.empty()) return;
  }
  if (*current == nullptr) return;
  set_item(*current, key, value);
}

void load(KWVoipConfig* cfg, const char* filename) {
  FILE* f = fopen(filename, "r");
  if (f == nullptr) return;
  KWVoipConfigSection* current = nullptr;
  char line[kLineSize];
  while (fgets(line, sizeof line, f) != nullptr) {
    parse_line(cfg, &current, line);
  }
  fclose(f);
}

}  // namespace

KWVoipConfig* tovo_voip_config_new(const char* filename) {
  auto* cfg = new KWVoipConfig;
  if (filename != nullptr) {
    cfg->filename = filename;
    load(cfg, filename);
  }
  return cfg;
}

void tovo_voip_config_destroy(KWVoipConfig* cfg) { delete cfg; }

const char* tovo_voip_config_get_string(KWVoipConfig* cfg, const char* section, const char* key, const char* def) {
  if (cfg == nullptr || section == nullptr || key == nullptr) return def;
  KWVoipConfigSection* sec = find_section(cfg, section);
  if (sec == nullptr) return def;
  KWVoipConfigItem* item = find_item(sec, key);
  return item != nullptr ? item->value.c_str() : def;
}

int tovo_voip_config_get_int(KWVoipConfig* cfg, const char* section, const char* key, int def) {
  const char* v = tovo_voip_config_get_string(cfg, section, key, nullptr);
  if (v == nullptr) return def;
  return static_cast<int>(strtol(v, nullptr, 10));
}

float tovo_voip_config_get_float(KWVoipConfig* cfg, const char* section, const char* key, float def) {
  const char* v = tovo_voip_config_get_string(cfg, section, key, nullptr);
  if (v == nullptr) return def;
  float f = 0;
  if (sscanf(v, "%f", &f) != 1) return def;
  return f;
}

void tovo_voip_config_set_string(KWVoipConfig* cfg, const char* section, const char* key, const char* value) {
  if (cfg == nullptr || section == nullptr || key == nullptr) return;
  KWVoipConfigSection* sec = find_section(cfg, section);
  if (value == nullptr) {
    if (sec == nullptr) return;
    for (auto it = sec->items.begin(); it != sec->items.end(); ++it) {
      if (it->key == key) {
        sec->items.erase(it);
        return;
      }
    }
    return;
  }
  if (sec == nullptr) {
    cfg->sections.push_back({section, {}});
    sec = &cfg->sections.back();
  }
  set_item(sec, key, value);
}

void tovo_voip_config_set_int(KWVoipConfig* cfg, const char* section, const char* key, int value) {
  char text[30];
  snprintf(text, sizeof text, "%i", value);
  tovo_voip_config_set_string(cfg, section, key, text);
}

void tovo_voip_config_clean_section(KWVoipConfig* cfg, const char* section) {
  if (cfg == nullptr || section == nullptr) return;
  for (auto it = cfg->sections.begin(); it != cfg->sections.end(); ++it) {
    if (it->name == section) {
      cfg->sections.erase(it);
      return;
    }
  }
}

bool tovo_voip_config_has_section(const KWVoipConfig* cfg, const char* section) {
  return find_section(const_cast<KWVoipConfig*>(cfg), section) != nullptr;
}

int tovo_voip_config_item_count(const KWVoipConfig* cfg, const char* section) {
  KWVoipConfigSection* sec = find_section(const_cast<KWVoipConfig*>(cfg), section);
  return sec != nullptr ? static_cast<int>(sec->items.size()) : 0;
}
