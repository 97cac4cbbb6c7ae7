// Records the answers of a seeded network (see seed.mjs) as test data for the
// converter tests: one JSON file per call in the output folder. Tokens never
// appear in what it writes (session answers are not recorded).
//
// Usage: node record.mjs OUT_DIR [SEED_JSON]
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs'
import { resolve } from 'node:path'

const OUT = resolve(process.argv[2] || 'recorded')
const seed = JSON.parse(readFileSync(process.argv[3] || new URL('./run/seed.json', import.meta.url).pathname, 'utf8'))
const PDS = seed.pds

async function xrpc(method, nsid, { token, body, params } = {}) {
  const url = new URL(`${PDS}/xrpc/${nsid}`)
  for (const [k, v] of Object.entries(params || {})) {
    for (const one of [].concat(v)) url.searchParams.append(k, one)
  }
  const headers = {}
  if (token) headers.authorization = `Bearer ${token}`
  if (body !== undefined) headers['content-type'] = 'application/json'
  const res = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
  return { status: res.status, json: await res.json() }
}
async function login(who) {
  const r = await xrpc('POST', 'com.atproto.server.createSession', { body: { identifier: who.handle, password: who.password } })
  return r.json.accessJwt
}
mkdirSync(OUT, { recursive: true })
async function rec(name, token, nsid, params) {
  const r = await xrpc('GET', nsid, { token, params })
  writeFileSync(`${OUT}/${name}.json`, JSON.stringify(r.json, null, 1) + '\n')
  console.log(name, r.status)
}

const alice = await login(seed.alice)
const bob = await login(seed.bob)
const dave = await login(seed.dave)
await rec('timeline-dave', dave, 'app.bsky.feed.getTimeline', { limit: '100' })
await rec('timeline-bob', bob, 'app.bsky.feed.getTimeline', { limit: '100' })
await rec('author-feed-alice', bob, 'app.bsky.feed.getAuthorFeed', { actor: seed.alice.did, limit: '100' })
await rec('thread-post1', bob, 'app.bsky.feed.getPostThread', { uri: seed.post1.uri })
await rec('thread-reply2', bob, 'app.bsky.feed.getPostThread', { uri: seed.reply2.uri })
await rec('notifications-alice', alice, 'app.bsky.notification.listNotifications', { limit: '100' })
await rec('posts-embeds', bob, 'app.bsky.feed.getPosts',
  { uris: [seed.post2.uri, seed.post3.uri, seed.post4.uri, seed.quote.uri, seed.quoteMedia.uri, seed.reply2.uri] })
await rec('profile-alice', bob, 'app.bsky.actor.getProfile', { actor: seed.alice.handle })
await rec('likes-bob', bob, 'app.bsky.feed.getActorLikes', { actor: seed.bob.did })
await rec('followers-alice', bob, 'app.bsky.graph.getFollowers', { actor: seed.alice.did })
await rec('error-profile-missing', bob, 'app.bsky.actor.getProfile', { actor: 'nobody.test' })
await rec('error-no-token', null, 'app.bsky.feed.getTimeline', {})
