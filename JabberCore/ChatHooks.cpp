/*
 * Holds the one process-wide hook table, created on first use.
 */
#include "JabberCore/ChatHooks.h"

TChatHooks& ChatHooks() {
  static TChatHooks hooks;
  return hooks;
}
