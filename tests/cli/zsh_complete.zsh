# Prints what zsh's completion system offers, one match a line, for the
# command line given after the folder of completion functions:
#
#   zsh -f zsh_complete.zsh FOLDER WORD...
#
# An interactive zsh in a pseudo-terminal loads compinit with FOLDER first
# on fpath, gets the words and a Tab; compadd is wrapped to print every
# match the completion function adds, and the shell ends once completion
# has run. Exit status 2: the output ended before completion did.
zmodload zsh/zpty || exit 3
zpty shell zsh -f -i
zpty -w shell "PROMPT=; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a __hits; builtin compadd -A __hits "$@"
  local h; for h in $__hits; do print -r -- "MATCH:$h"; done
  # Added as well: completion functions that try other tags when nothing
  # was added (as _files does for a glob) must see what they offered.
  builtin compadd "$@"
}'
zpty -w shell 'comppostfuncs=(_completion_done); _completion_done() { print -r -- COMPLETION-END; exit }'
zpty -w shell 'print -r -- READY'
local line
while zpty -r shell line; do [[ $line == READY* ]] && break; done
zpty -w shell "${*[2,-1]}"$'\t'
while zpty -r shell line; do
  [[ $line == *COMPLETION-END* ]] && exit 0
  [[ $line == *MATCH:* ]] && print -r -- "${${line#*MATCH:}%%$'\r'}"
done
exit 2
