// Readers of the plant's communication records: an INI section of an order,
// recipe, batch request, batch evidence, continuous-mode evidence,
// interruption or production start, turned into a typed record. Keys come
// in the section's order (a repaired key last), then `materials` for the
// kinds with material keys, then `t` for the kinds with a time stamp.
// Readers keep nothing between calls; safe from any thread for distinct
// parsers (a parser is only read).
#pragma once

#include <string>

#include "korlib/ini.h"
#include "korlib/record.h"

namespace korlib::comm {

// Every reader pair behaves alike:
//  - X_from_ini(ini, section) gives the record, or null when `ini` has no
//    such section (DEFAULT is no record section; its entries are seen in the
//    section as the dialect shows them, after the section's own);
//  - X_from_ini_f(path, section) loads the file (cp1250) and calls the
//    first; a missing file gives null, a path that exists but cannot be read
//    throws Error(kIo).
// A read that fails returns nothing; Error(kParse) names the file, the
// section, the key and the value: a value that does not read as its field's
// type, a Date and Time that do not match their pattern or name no real
// time, a bare material prefix (Aggregate0=...) in a kind with materials.
// The dialect's errors pass through.
Record recipe_from_ini(const KorConfigParser& ini, const std::string& section = "Recipe");
Record recipe_from_ini_f(const std::string& path, const std::string& section = "Recipe");

// Orders keep material-like keys (Aggregate0_Weight) as top-level texts.
Record order_from_ini(const KorConfigParser& ini, const std::string& section = "Order");
Record order_from_ini_f(const std::string& path, const std::string& section = "Order");

// Batch requests read a misspelt Water_Corection as Water_Correction.
Record batch_request_from_ini(const KorConfigParser& ini,
                              const std::string& section = "Batch_Request");
Record batch_request_from_ini_f(const std::string& path,
                                const std::string& section = "Batch_Request");

Record batch_evidence1_from_ini(const KorConfigParser& ini,
                                const std::string& section = "Batch_Evidence1");
Record batch_evidence1_from_ini_f(const std::string& path,
                                  const std::string& section = "Batch_Evidence1");

Record batch_evidence2_from_ini(const KorConfigParser& ini,
                                const std::string& section = "Batch_Evidence2");
Record batch_evidence2_from_ini_f(const std::string& path,
                                  const std::string& section = "Batch_Evidence2");

Record continuous_evidence_from_ini(const KorConfigParser& ini,
                                    const std::string& section = "Continuous_Evidence");
Record continuous_evidence_from_ini_f(const std::string& path,
                                      const std::string& section = "Continuous_Evidence");

Record interruption_from_ini(const KorConfigParser& ini,
                             const std::string& section = "Interruption");
Record interruption_from_ini_f(const std::string& path,
                               const std::string& section = "Interruption");

Record production_start_from_ini(const KorConfigParser& ini,
                                 const std::string& section = "Production_Start");
Record production_start_from_ini_f(const std::string& path,
                                   const std::string& section = "Production_Start");

// The Order, Recipe, Batch_Request, Batch_Evidence1 and Batch_Evidence2
// sections of one file, read by their readers with their default sections:
// a map from section name to record in that order, without the sections the
// file lacks. The file is read once, so the five records come from one state
// of it. Throws as the readers do.
Record read_complete_ini(const std::string& path);

}  // namespace korlib::comm
