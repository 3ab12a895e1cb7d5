/*
 * Turns the state of an error handler into JSON by walking from the handler to its messages and
 * from each message to its routine stack. The functions append to a tree the caller owns and
 * return no status: a failure stays pending in json, where it makes the remaining adds do nothing,
 * which is why the returned nodes are used without a null test. EHT_TO_JSTR runs the same path on
 * a tree of its own and prints it.
 */
#include "json/error_information.hpp"

#include "core/base/ftext.hpp"

namespace miv {

void EST_ADD_TO_JPTR(const ERROR_STACK& st, JSON_CORE& json, JPTR parent, std::string_view key) {
  if (st.size < 1) return;
  JPTR arr = json.add_array(parent, key);
  for (i8 i = 0; i < st.size; ++i) json.add_string(arr, "", st.entries[static_cast<std::size_t>(i)].rname);
}

void EMT_ADD_TO_JPTR(const ERROR_MESSAGE& m, JSON_CORE& json, JPTR array) {
  JPTR obj = json.add_object(array, "");
  json.add_string(obj, "etype", ETYPE_TO_STRING(m.etype));
  json.add_integer(obj, "ecode", m.ecode);
  json.add_string(obj, "ecode_string", ECODE_TO_STRING(m.ecode, true));
  // Zero numbers and blank texts are left out, so a reader must take an absent id, iv, location or
  // rv as 0. The code and the three flags are written in every case.
  if (m.id != 0) json.add_integer(obj, "id", m.id);
  if (m.iv != 0) json.add_integer(obj, "iv", m.iv);
  if (m.location != 0) json.add_integer(obj, "location", m.location);
  if (m.rv != 0.0) json.add_real(obj, "rv", m.rv);
  if (!is_blank(m.message)) json.add_string(obj, "message", m.message);
  if (!is_blank(m.routine)) json.add_string(obj, "routine", m.routine);
  EST_ADD_TO_JPTR(m.stack, json, obj, "stack");
  json.add_logical(obj, "last_in_block", m.last_in_block);
  json.add_logical(obj, "terminate", m.terminate);
  json.add_logical(obj, "adjusted", m.adjusted);
}

void EHT_ADD_TO_JPTR(const ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent, std::optional<std::string_view> key) {
  if (eh.n_messages < 1) return;
  JPTR target = key ? json.add_object(parent, *key) : parent;
  json.add_logical(target, "terminate", eh.terminate);
  // The details of a termination appear only when the flag just written is true.
  if (eh.terminate) {
    if (eh.terminated_in) json.add_string(target, "terminated_in", *eh.terminated_in);
    json.add_integer(target, "terminate_etype", eh.terminate_etype);
    json.add_integer(target, "terminate_code", eh.terminate_code);
  }
  JPTR messages = json.add_array(target, "messages");
  // Messages are numbered from 1, unlike the stack entries, which are indexed from 0.
  for (i8 i = 1; i <= eh.n_messages; ++i) EMT_ADD_TO_JPTR(eh.message(i), json, messages);
  EST_ADD_TO_JPTR(eh.stack, json, target, "stack");
}

std::string EHT_TO_JSTR(const ERROR_HANDLER& eh) {
  JSON_CORE json;
  JSON_OWNED root = json.create_object();
  EHT_ADD_TO_JPTR(eh, json, root.get(), "error_information");
  return json.print_to_string(root.get());
}

}  // namespace miv
