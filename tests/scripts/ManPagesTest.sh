#!/usr/bin/env bash
# The manual pages render with no warning from man --warnings, and together with the bash completion
# they know every option the commands' --help texts list (an option added to a command but left
# out of its man page or of the completion fails here).
#   ManPagesTest.sh TERVANO_EXE MAN_DIR COMPLETION
set -euo pipefail
tervano=$1 man_dir=$2 completion=$3
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

for page in "$man_dir"/tervano.1 "$man_dir"/tervano-config.1 "$man_dir"/tervano.ini.5; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "$page does not render"
  [ -z "$warnings" ] || fail "$page renders with warnings:"$'\n'"$warnings"
done

# Each form with a help of its own, and the options its help lists.
forms=("" setup sync "sync --listen" configure log handheld "handheld hotsync" desktop demo)
for form in "${forms[@]}"; do
  # shellcheck disable=SC2086
  help=$("$tervano" $form --help) || fail "tervano $form --help failed"
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "${option//-/\\-}" "$man_dir/tervano.1" || fail "tervano.1 does not describe $option (of 'tervano $form')"
    [ "$option" = --version ] && continue  # the command's own, completed as the first word
    grep -qF -- "$option" "$completion" || fail "the completion does not offer $option (of 'tervano $form')"
  done
done

# Every key the configuration program writes, and the two set by hand, has its entry in tervano.ini(5).
for key in StringFile SendMail DeleteSentMessages MoveSentMailToSent ReceiveMail MaxMessagesToReceive \
           MaxMessageSize ReceiveOnlyUnreadMessages MarkReceivedMessagesAsRead ShowSenderInHeadline \
           LastSyncTime LastNetscapeSyncTime OnlyReceiveNewMessages UseDefaultProfile ForceDownload \
           InboxName OutboxName SentName NetscapeMail NetscapeFolderName NetscapeOnlyFlagged; do
  grep -qx -- ".B $key" "$man_dir/tervano.ini.5" || fail "tervano.ini.5 has no entry for $key"
done
exit $failed
