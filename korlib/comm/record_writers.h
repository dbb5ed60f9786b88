// Writers of the plant's communication records into INI sections: the
// material entries become prefixed keys again (Aggregate3_Weight), values
// take the shared text form with booleans as True/False, and a file writer
// rewrites the whole file in cp1250 with every other section and key kept.
// Not thread-safe for one parser or file: the caller serialises writers of
// one target.
#pragma once

#include <string>

#include "korlib/ini.h"
#include "korlib/record.h"

namespace korlib::comm {

// Writes one material entry into the existing `section`: every field whose
// key does not begin with "_" under `_k_orig` + "_" + field, as its text
// form (str2: null empty, numbers in the shared form, True/False). All or
// nothing. Throws NoSectionError when the section is missing,
// Error(kInvalidArgument) when `material` is not a map or has no text
// `_k_orig`, and what the dialect's set() throws.
void dict_to_ini(const Record& material, KorConfigParser& ini,
                 const std::string& section);

// Writes the record into `section`, added when missing: every top-level key
// ("_" keys included) as its text form, except that a list is taken as a
// list of material entries written by dict_to_ini and the key `materials`
// itself is never written. A key the section holds keeps its place and
// takes the new value, a new key is appended, keys the record lacks stay.
// All or nothing: on an error `ini` is unchanged. Throws
// Error(kInvalidArgument) when `record` is not a map, for a list element
// that is not a material entry with a text `_k_orig`, and for a `materials`
// that is neither a list nor null; and what set() throws.
void generic_to_ini(const Record& record, KorConfigParser& ini,
                    const std::string& section);

// The same on the file `path`: it is loaded in cp1250 (a missing file is
// created; one that exists but cannot be read throws Error(kIo)), the
// record is written, and the whole document replaces the file in cp1250
// through a temporary file beside it. On any failure, a text that cp1250
// cannot carry included, the file is left as it was.
void generic_to_ini_f(const Record& record, const std::string& path,
                      const std::string& section);

// The writers of each record kind: generic_to_ini(_f) with the kind's
// section. Continuous evidence has no writer.
void batch_evidence1_to_ini(const Record& record, KorConfigParser& ini,
                            const std::string& section = "Batch_Evidence1");
void batch_evidence1_to_ini_f(const Record& record, const std::string& path,
                              const std::string& section = "Batch_Evidence1");
void batch_evidence2_to_ini(const Record& record, KorConfigParser& ini,
                            const std::string& section = "Batch_Evidence2");
void batch_evidence2_to_ini_f(const Record& record, const std::string& path,
                              const std::string& section = "Batch_Evidence2");
void batch_request_to_ini(const Record& record, KorConfigParser& ini,
                          const std::string& section = "Batch_Request");
void batch_request_to_ini_f(const Record& record, const std::string& path,
                            const std::string& section = "Batch_Request");
void order_to_ini(const Record& record, KorConfigParser& ini,
                  const std::string& section = "Order");
void order_to_ini_f(const Record& record, const std::string& path,
                    const std::string& section = "Order");
void recipe_to_ini(const Record& record, KorConfigParser& ini,
                   const std::string& section = "Recipe");
void recipe_to_ini_f(const Record& record, const std::string& path,
                     const std::string& section = "Recipe");
void interruption_to_ini_f(const Record& record, const std::string& path,
                           const std::string& section = "Interruption");
void production_start_to_ini_f(const Record& record, const std::string& path,
                               const std::string& section = "Production_Start");

}  // namespace korlib::comm
