#!/bin/bash
# Claude Code and Codex CLI (pinned, npm-installed once into $GT_AGENTS_CACHE) run whole turns against a mock
# model with the hooks `glowticker install` wrote; each scenario checks what the user saw. All runs in
# namespaces of its own, which end whatever the agents leave running. GT_SKIP_AGENTS=1 skips (exit 77).
# Usage: real_agents_e2e.sh GLOWTICKER_BIN APP_BIN NOTIFY_SINK_BIN | --install
set -u
here=$(cd "$(dirname "$0")" && pwd)
versions=(@anthropic-ai/claude-code@2.1.332 @openai/codex@0.171.0)
cache=${GT_AGENTS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/glowticker/agents}/claude-code-2.1.332-codex-0.171.0
skip() { echo "real agents skipped: $*"; exit 77; }
[ -n "${GT_SKIP_AGENTS:-}" ] && skip "GT_SKIP_AGENTS is set"

install_agents() {  # into a fresh folder, renamed when complete

  [ -x "$cache/node_modules/.bin/claude" ] && [ -x "$cache/node_modules/.bin/codex" ] && return 0
  command -v npm >/dev/null || skip "npm is not installed (scripts/deps.sh installs it as root)"
  timeout 60 npm ping --no-update-notifier --fetch-retries=0 >/dev/null 2>&1 || skip "the npm registry cannot be reached"
  mkdir -p "${cache%/*}" && rm -rf "$cache.new" || return 1
  echo "installing ${versions[*]} into $cache (about 800 MB, once)"
  timeout 600 npm install --prefix "$cache.new" --no-audit --no-fund --no-update-notifier --loglevel=error \
    "${versions[@]}" >&2 && mv -T "$cache.new" "$cache"
}
if [ "${1:-}" = --install ]; then install_agents; exit; fi
[ $# -ge 3 ] || { echo "usage: $0 GLOWTICKER_BIN APP_BIN NOTIFY_SINK_BIN | --install"; exit 2; }
CLI=$(realpath "$1") APP=$(realpath "$2") SINK=$(realpath "$3")
if [ "${4:-}" != --inside ]; then
  for tool in tmux dbus-daemon busctl python3 ip unshare; do command -v $tool >/dev/null || skip "$tool is not installed"; done
  install_agents || { echo "FAIL: npm could not install ${versions[*]}"; exit 1; }
  ns=(unshare --net --mount --pid --fork --mount-proc --propagation private)
  [ "$(id -u)" = 0 ] || ns+=(--map-root-user)
  "${ns[@]}" true 2>/dev/null || skip "cannot make network and process namespaces (run as root)"
  exec "${ns[@]}" "$0" "$CLI" "$APP" "$SINK" --inside
fi

source "$here/../support/e2e.sh"
ip link set lo up || fail "no loopback in the namespace"
[ -d /run/systemd/journal ] && mount -t tmpfs tmpfs /run/systemd/journal
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/xdg SHELL=/bin/sh LANG=C.UTF-8 TERM=xterm-256color
unset TMUX TMUX_PANE DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
demo=$HOME/src/demo other=$HOME/src/other
mkdir -p "$demo" "$other" && mkdir -m 700 "$XDG_RUNTIME_DIR" && chmod 700 "$HOME"
PATH=$cache/node_modules/.bin:$PATH
T=(tmux -S "$WORK/tmux.sock")

python3 "$here/mock_model.py" "$WORK/port" "$WORK/model.log" 2>"$WORK/mock.log" & PIDS+=($!)
waitfor 10 test -s "$WORK/port" || fail "the mock model did not start"
port=$(cat "$WORK/port")
private_bus "$WORK/bus"
start_sink sink "$SINK" --actions
sinklog=$WORK/sink.jsonl
DBUS_SESSION_BUS_ADDRESS=$bus QT_QPA_PLATFORM=offscreen "$APP" >"$WORK/app.log" 2>&1 & PIDS+=($!)
waitfor 10 test -S "$HOME/.glowticker/run/events.sock" || fail "the app never opened its event socket"

export ANTHROPIC_BASE_URL=http://127.0.0.1:$port ANTHROPIC_API_KEY=sk-ant-mock-key-for-the-agents-e2e-test \
  DISABLE_TELEMETRY=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1 DISABLE_ERROR_REPORTING=1 \
  MOCK_KEY=mock
cat >"$HOME/.claude.json" <<EOF
{"hasCompletedOnboarding": true, "projects": {"$demo": {"hasTrustDialogAccepted": true}},
 "customApiKeyResponses": {"approved": ["${ANTHROPIC_API_KEY: -20}"], "rejected": []}}
EOF
mkdir -p "$HOME/.codex"
cat >"$HOME/.codex/config.toml" <<EOF
model = "m"
model_provider = "mock"

[model_providers.mock]
name = "mock"
base_url = "http://127.0.0.1:$port/v1"
wire_api = "responses"
env_key = "MOCK_KEY"

[projects."$demo"]
trust_level = "trusted"

[projects."$other"]
trust_level = "trusted"
EOF
for agent in claude codex; do
  "$CLI" install --agent $agent >"$WORK/install-$agent.log" 2>&1 || fail "glowticker install --agent $agent"
done

begin() { scenario=$1; from=$(wc -l <"$sinklog"); echo "--- $scenario"; }
seen() { python3 "$here/seen.py" "$sinklog" "$from" "$HOME"; }
marks=0
settle() {  # everything sent is shown: no hook runs any more, and a marker sent after them is shown
  waitfor 20 eval '! grep -qsx glowticker-hook /proc/[0-9]*/comm' || fail "$scenario: a hook is still running"
  marks=$((marks + 1))
  "$CLI" send --agent mark --title $marks --message . || fail "$scenario: no marker sent"
  waitfor 10 grep -q "\"summary\":\"mark · $marks\"" "$sinklog" || fail "$scenario: marker $marks not shown"
}
screens() {  # what each agent's terminal shows, for a failure
  local s
  for s in $("${T[@]}" list-sessions -F '#S' 2>/dev/null); do echo "[$s]"; "${T[@]}" capture-pane -p -t "$s" | grep -v '^ *$'; done
}
expect() {  # expect < LINES: what the user saw comes, and once everything sent is shown, nothing else

  want=$(cat)
  waitfor 60 eval '[ "$(seen)" = "$want" ]' || fail "$scenario: the user saw
$(seen)
instead of
$want
$(screens)"
  settle
  [ "$(seen)" = "$want" ] || fail "$scenario: then the user saw
$(seen)"
  sed 's/^/  /' <<<"$want"
}
shows() {  # shows PANE TEXT: waits for TEXT on the screen
  local pane=$1 text=$2
  waitfor 60 eval '"${T[@]}" capture-pane -p -t "$pane" | grep -qF -- "$text"' ||
    fail "$scenario: \"$text\" never showed in $pane: $("${T[@]}" capture-pane -p -t "$pane" | grep -v '^ *$')"
}
type() { "${T[@]}" send-keys -t "$1" -l "$2" && shows "$1" "$2" && "${T[@]}" send-keys -t "$1" Enter; }
# press PANE TEXT KEYS...: answers the dialog showing TEXT; on a loaded machine a dialog can be drawn before
# it takes keys, so they are pressed again while it stays.
press() {
  local pane=$1 text=$2 i; shift 2
  for i in 1 2 3 4 5 6; do
    "${T[@]}" send-keys -t "$pane" "$@"
    waitfor 10 eval '! "${T[@]}" capture-pane -p -t "$pane" | grep -qF -- "$text"' && return
  done
  fail "$scenario: \"$text\" stayed in $pane: $(screens)"
}
cd "$demo" || fail "no work folder"

begin "claude -p, a plain answer"
claude -p "say hi" </dev/null >"$WORK/claude-p1.log" 2>&1 || fail "claude -p: $(cat "$WORK/claude-p1.log")"
expect <<'EOF'
show claude · 任务完成 | Hi there! The mock model says hello.
EOF

begin "claude -p, the model asks to run a command (nobody can answer)"
claude -p "please mock-run: touch $demo/p.marker" </dev/null >"$WORK/claude-p2.log" 2>&1 || fail "claude -p: $(cat "$WORK/claude-p2.log")"
expect <<'EOF'
show claude · 需要你的授权 | 请求使用 Bash：touch ~/src/demo/p.marker
close claude · 需要你的授权
show claude · 任务完成 | Done: touch ~/src/demo/p.marker
EOF

begin "codex exec"
# Codex's exec runs only hooks trusted in its UI; this flag stands in for that review.
codex exec --skip-git-repo-check --dangerously-bypass-hook-trust "say hi" </dev/null >"$WORK/codex-exec.log" 2>&1 || fail "codex exec: $(cat "$WORK/codex-exec.log")"
expect <<'EOF'
show codex · 任务完成 | Hi there! The mock model says hello.
EOF

begin "claude, interactive, the classic prompts: the permission request (its reminder passes), the approval, the answer"
"${T[@]}" new-session -d -s claude -x 160 -y 40 -c "$demo" "claude --permission-mode default" || fail "no tmux"
shows claude "? for shortcuts"
type claude "please mock-run: touch $demo/i.marker"
shows claude "Do you want to proceed?"
# The request's vaguer reminder comes seconds later; the app lets it pass while the request is up.
waitfor 60 grep -q "still up): 需要你的授权" "$WORK/app.log" || fail "$scenario: the permission_prompt reminder never came"
expect <<'EOF'
show claude · 需要你的授权 | 请求使用 Bash：touch ~/src/demo/i.marker
EOF
press claude "Do you want to proceed?" Enter
expect <<'EOF'
show claude · 需要你的授权 | 请求使用 Bash：touch ~/src/demo/i.marker
close claude · 需要你的授权
show claude · 任务完成 | Done: touch ~/src/demo/i.marker
EOF
"${T[@]}" kill-session -t claude

begin "codex, interactive: a plain turn (its task-title turn announces nothing)"
"${T[@]}" new-session -d -s codex -x 160 -y 40 -c "$demo" codex || fail "no tmux"
shows codex "Ask Codex to do anything"
type codex "say hi"
shows codex "Hooks need review"
press codex "Hooks need review" 2 Enter
expect <<'EOF'
show codex · 任务完成 | Hi there! The mock model says hello.
EOF

begin "codex, interactive: a command that needs approval"
type codex "please mock-run: touch $demo/c.marker"
shows codex "Would you like to run the following command?"
expect <<'EOF'
close codex · 任务完成
show codex · 需要你的授权 | 请求使用 Bash：touch ~/src/demo/c.marker
EOF
press codex "Would you like to run the following command?" y
expect <<'EOF'
close codex · 任务完成
show codex · 需要你的授权 | 请求使用 Bash：touch ~/src/demo/c.marker
close codex · 需要你的授权
show codex · 任务完成 | Done: touch ~/src/demo/c.marker
EOF

begin "codex, a second session in another window: its notification clicked brings back its own pane"
second=$("${T[@]}" new-window -P -F '#{window_index} #{pane_id}' -t codex: -c "$other" codex) || fail "no tmux window"
shows "${second#* }" "Ask Codex to do anything"
type "${second#* }" "say hi"
expect <<'EOF'
show codex · 任务完成 | Hi there! The mock model says hello.
EOF
"${T[@]}" select-window -t codex:0
id=$(grep '"summary":"codex · 任务完成"' "$sinklog" | tail -1 | grep -o '"id":[0-9]*' | cut -d: -f2)
busctl --address="$bus" call org.freedesktop.Notifications /org/freedesktop/Notifications \
  io.glowticker.NotifySink Invoke uss "$id" default "" >/dev/null || fail "$scenario: could not click"
waitfor 20 eval '[ "$("${T[@]}" display-message -p -t codex "#{window_index} #{pane_id}")" = "$second" ]' ||
  fail "$scenario: tmux shows $("${T[@]}" display-message -p -t codex "#{window_index} #{pane_id}"), not $second"

echo "PASS"
