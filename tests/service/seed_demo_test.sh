#!/usr/bin/env bash
# The stand-in started on its own with the demo data, as scripts/run will
# start it: checked with curl (login, album list, a picture by Range and by
# If-Modified-Since) and with fotalbum.
# usage: seed_demo_test.sh FOTALBUM
set -euo pipefail
fotalbum=${1:?fotalbum}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/seed-demo.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "seed demo: $*" >&2; echo "--- stand-in log" >&2; cat "$dir/standin.log" >&2 || true; exit 1; }

# Starts the stand-in on the folder and waits for its port.
start_standin() {
  rm -f "$dir/data/port.txt"
  /usr/bin/python3 -u "$here/standin.py" --dir "$dir/data" --seed demo > "$dir/standin.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    [ -s "$dir/data/port.txt" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the stand-in ended"
    sleep 0.05
  done
  [ -s "$dir/data/port.txt" ] || fail "no port after 15 s"
  port=$(cat "$dir/data/port.txt")
}
start_standin
grep -q "service stand-in at http://127.0.0.1:$port" "$dir/standin.log" || fail "the address was not printed"
grep -q "account demo, password demo123" "$dir/standin.log" || fail "the account was not printed"
api="http://127.0.0.1:$port/my/index.php"
jar="$dir/cookies"

pass=$(printf demo123 | md5sum | cut -c1-32 | tr a-f A-F)
login=$(curl -sS -c "$jar" "$api?module=user&submod=user&method=login_action&rt=xml" \
  --data-urlencode "xml=<Fotarin><userid>demo</userid><userpass>$pass</userpass><version>09010801</version><mode>full</mode><product>FTL2008</product></Fotarin>")
echo "$login" | grep -q "<lumid>demo</lumid>" || fail "login: $login"
echo "$login" | grep -q "<errorcode>0</errorcode>" || fail "login: $login"

# The mailbox signs in to the same account, in any case.
bymail=$(curl -sS "$api?module=user&submod=user&method=login_action&rt=xml" \
  --data-urlencode "xml=<Fotarin><userid>Demo@Fotarin.test</userid><userpass>$pass</userpass><version>09010801</version><mode>full</mode><product>FTL2008</product></Fotarin>")
echo "$bymail" | grep -q "<lumid>demo</lumid>" || fail "mailbox login: $bymail"
nomail=$(curl -sS "$api?module=user&submod=user&method=login_action&rt=xml" \
  --data-urlencode "xml=<Fotarin><userid>nobody@fotarin.test</userid><userpass>$pass</userpass><version>09010801</version><mode>full</mode><product>FTL2008</product></Fotarin>")
echo "$nomail" | grep -q "<errorcode>8</errorcode>" || fail "unknown mailbox: $nomail"

nologin=$(curl -sS "$api?module=album&submod=album&method=category_album&rt=xml&userid=demo")
echo "$nologin" | grep -q "<ErrorCode>nologin</ErrorCode>" || fail "no cookie: $nologin"
list=$(curl -sS -b "$jar" "$api?module=album&submod=album&method=category_album&rt=xml&userid=demo")
echo "$list" | grep -q 'pix_nums="12"' || fail "album list: $list"
[ "$(echo "$list" | grep -o '<category ' | wc -l)" -eq 3 ] || fail "three categories: $list"

cover=$(echo "$list" | grep -o 'album_cover="http://[^"]*"' | head -1 | cut -d'"' -f2)
[ -n "$cover" ] || fail "no cover in the list"
size=$(curl -sS -o "$dir/whole" -w '%{size_download}' "$cover")
[ "$size" -gt 100 ] || fail "cover of $size bytes"
code=$(curl -sS -o "$dir/part" -w '%{http_code}' -r 10-49 "$cover")
[ "$code" = 206 ] || fail "Range gave $code"
cmp -s "$dir/part" <(tail -c +11 "$dir/whole" | head -c 40) || fail "the range is not bytes 10-49"
stamp=$(curl -sSI "$cover" | tr -d '\r' | sed -n 's/^Last-Modified: //Ip')
[ -n "$stamp" ] || fail "no Last-Modified"
code=$(curl -sS -o /dev/null -w '%{http_code}' -H "If-Modified-Since: $stamp" "$cover")
[ "$code" = 304 ] || fail "If-Modified-Since gave $code"

out=$("$fotalbum" --host "127.0.0.1:$port" --user demo --password demo123 --quiet list)
echo "$out" | grep -q "album 1 十二张照片(12) pix" || fail "fotalbum list: $out"
out=$(FOTALBUM_PASSWORD=demo123 "$fotalbum" --host "127.0.0.1:$port" --user demo --quiet items 2 --album-password secret)
echo "$out" | grep -q "1 of 1 items" || fail "fotalbum items: $out"
traffic=$("$fotalbum" --host "127.0.0.1:$port" --user demo --password demo123 list)
echo "$traffic" | grep -q "<userpass>\*\*\*</userpass>" || fail "the login body is not masked"
if echo "$traffic" | grep -q "$pass"; then fail "the password digest was printed"; fi

# The update check tells the seed's version that it is the newest.
upd=$(curl -sS "$api?module=sys&submod=sys&method=check_update&rt=xml&product=FTL2008&vid=09010801&lumid=demo")
echo "$upd" | grep -Eq "<newest>(0|False|false)</newest>" || fail "check_update: $upd"
echo "$upd" | grep -q "<lastver>09010801</lastver>" || fail "check_update: $upd"
# The login reply names the pages the main window and the tray menu open.
for key in mylink popup_url popup_reason bbs_url; do
  echo "$login" | grep -Eq "<$key>|<$key />" || fail "login reply without $key: $login"
done

# Every page of the web site the program opens is a plain page, each naming
# the address asked for; the API's own refusals stay as they were.
page() { curl -sS -o "$dir/page" -w '%{http_code} %{content_type}' "http://127.0.0.1:$port$1"; }
for path in / /u/demo /bbs /pages/bigface /pages/flashplus "/pages/index.php?file=help" \
            "/pages/index.php?file=help_view&cid=32&id=388" "/pages/index.php?file=member" \
            "/my/index.php?module=user&submod=account&method=register&register_id=R1" \
            "/my/index.php?module=user&submod=user&rt=client&method=member_guide&auth_id=A" \
            "/my/index.php?module=user&submod=user&method=upgrade_request&rt=client&auth_id=A" \
            "/my/index.php?rt=client&auth_id=A"; do
  got=$(page "$path")
  case "$got" in "200 text/html"*) ;; *) fail "$path: $got" ;; esac
  grep -q "Snapora" "$dir/page" || fail "$path: $(cat "$dir/page")"
done
got=$(page "/my/index.php?module=user&submod=account&method=register&x=<b>")
grep -q "&lt;b&gt;" "$dir/page" || fail "the address is not escaped: $(cat "$dir/page")"
bad=$(curl -sS "$api?module=no&submod=such&method=entry&rt=xml")
echo "$bad" | grep -q "<ErrorCode>badrequest</ErrorCode>" || fail "unknown entry: $bad"
code=$(curl -sS -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/update/missing.exe")
[ "$code" = 404 ] || fail "a missing update file gave $code"

# A second start on the same folder keeps the data as it was: no second copy
# of the demo albums.
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
start_standin
out=$("$fotalbum" --host "127.0.0.1:$port" --user demo --password demo123 --quiet list)
[ "$(echo "$out" | grep -c "十二张照片")" -eq 1 ] || fail "second start: $out"
[ "$(echo "$out" | grep -c "^ *album ")" -eq 3 ] || fail "second start: $out"
echo "seed demo: 1 passed, 0 failed"
