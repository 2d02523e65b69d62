// The call core's configuration store: named sections of key/value texts, optionally loaded from
// an INI-like file (never written back). Used on the core's thread only; no lock.
#pragma once

struct KWVoipConfig;

// A new store; with a file name the file is loaded (a missing or unreadable file gives an empty
// store). The file is opened read-only and its permissions are left as they are.
KWVoipConfig* tovo_voip_config_new(const char* filename);
void tovo_voip_config_destroy(KWVoipConfig* cfg);
// The stored value (owned by the store) or |def| when the section or key is missing.
const char* tovo_voip_config_get_string(KWVoipConfig* cfg, const char* section, const char* key, const char* def);
// Leading decimal digits of the value (0 without any), or |def| when missing.
int tovo_voip_config_get_int(KWVoipConfig* cfg, const char* section, const char* key, int def);
// The value read as a float, or |def| when missing or not a number.
float tovo_voip_config_get_float(KWVoipConfig* cfg, const char* section, const char* key, float def);
// Sets (creating section and item, appended) or, with NULL, removes the item (creates nothing).
void tovo_voip_config_set_string(KWVoipConfig* cfg, const char* section, const char* key, const char* value);
void tovo_voip_config_set_int(KWVoipConfig* cfg, const char* section, const char* key, int value);
void tovo_voip_config_clean_section(KWVoipConfig* cfg, const char* section);
bool tovo_voip_config_has_section(const KWVoipConfig* cfg, const char* section);
// Number of items of a section (0 when it does not exist); for inspection.
int tovo_voip_config_item_count(const KWVoipConfig* cfg, const char* section);
