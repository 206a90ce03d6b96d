# Shell side of tests/peers, sourced by scripts that start peers by hand
# (scripts/run, tests/peers/xmpp/run-prosody): the test CA and its
# certificates made as the tests' TestCA makes them, prosody's config from
# the tests' template, free ports and waits for them.  Loopback only.

peers_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# A free TCP port of 127.0.0.1 (bound to port 0 and let go); with Span, the
# first of Span free consecutive ports.
peers_free_port() {
  /usr/bin/python3 - "${1:-1}" <<'EOF'
import socket, sys
span = int(sys.argv[1])
for _ in range(200):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    base = s.getsockname()[1]
    s.close()
    if base + span > 65535:
        continue
    ok = True
    for p in range(base, base + span):
        for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
            t = socket.socket(socket.AF_INET, kind)
            try:
                t.bind(("127.0.0.1", p))
            except OSError:
                ok = False
            t.close()
    if ok:
        print(base)
        sys.exit(0)
sys.exit(1)
EOF
}

# True when something accepts connections on 127.0.0.1:Port.
peers_port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits until 127.0.0.1:Port accepts, at most Seconds; false at once when the
# process Pid ended meanwhile.
peers_wait_port() {
  local port=$1 pid=$2 seconds=$3 i
  for ((i = 0; i < seconds * 20; i++)); do
    peers_port_open "$port" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# The CA in Dir (ca.pem, ca.key), valid for Days; a CA there that is still
# valid for two more days is kept.
peers_ca() {
  local dir=$1 days=${2:-30}
  mkdir -p "$dir"
  if [ -s "$dir/ca.pem" ] && [ -s "$dir/ca.key" ] &&
     openssl x509 -checkend $((2 * 86400)) -noout -in "$dir/ca.pem" >/dev/null 2>&1; then
    return 0
  fi
  rm -f "$dir"/*.pem "$dir"/*.key "$dir"/*.srl
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" -days "$days" -subj "/CN=Fotarin Test CA" \
    >"$dir/openssl.log" 2>&1
}

# A certificate Dir/Id.pem with its key Dir/Id.key for the names given (DNS
# names or IPv4 addresses; the first is the subject), signed by the CA of
# Dir and valid as long as it; kept while it outlives two more days and the
# CA that signed it is still the one there.
peers_cert() {
  local dir=$1 id=$2
  shift 2
  if [ -s "$dir/$id.pem" ] && openssl x509 -checkend $((2 * 86400)) -noout -in "$dir/$id.pem" >/dev/null 2>&1 &&
     openssl verify -CAfile "$dir/ca.pem" "$dir/$id.pem" >/dev/null 2>&1; then
    return 0
  fi
  local san="subjectAltName=" sep="" n
  for n in "$@"; do
    if [[ $n =~ ^[0-9.]+$ ]]; then san+="${sep}IP:$n"; else san+="${sep}DNS:$n"; fi
    sep=","
  done
  printf '%s\n' "$san" >"$dir/$id.ext"
  local days
  days=$(( ($(date -d "$(openssl x509 -enddate -noout -in "$dir/ca.pem" | cut -d= -f2)" +%s) - $(date +%s)) / 86400 ))
  [ "$days" -ge 1 ] || days=1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/$id.key" \
    -out "$dir/$id.csr" -subj "/CN=$1" >>"$dir/openssl.log" 2>&1 &&
  openssl x509 -req -in "$dir/$id.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/$id.pem" -days "$days" -extfile "$dir/$id.ext" >>"$dir/openssl.log" 2>&1
}

# prosody's config Dir/prosody.cfg.lua from the tests' template: the virtual
# host Host on 127.0.0.1:Port with the certificate Cert and key Key, the MSN
# component on ComponentPort with a secret made here.
peers_prosody_config() {
  local dir=$1 host=$2 port=$3 cert=$4 key=$5 component=$6 secret
  mkdir -p "$dir/data"
  secret=$(openssl rand -hex 16)
  sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$port|g" -e "s|@HOST@|$host|g" \
      -e "s|@COMPONENT_PORT@|$component|g" -e "s|@COMPONENT_SECRET@|$secret|g" \
      -e "s|@CERT@|$cert|g" -e "s|@KEY@|$key|g" \
      "$peers_here/xmpp/prosody.cfg.lua.in" >"$dir/prosody.cfg.lua"
  # The template is the tests': they run as root.  Anyone else runs prosody
  # as themselves.
  if [ "$(id -u)" -ne 0 ]; then sed -i '/^run_as_root/d' "$dir/prosody.cfg.lua"; fi
}
