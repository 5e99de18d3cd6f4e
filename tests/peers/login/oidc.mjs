// A real OpenID provider (oidc-provider) on 127.0.0.1 with xAI's sign-in routes: the device
// authorisation grant of RFC 8628 and refresh tokens for the public client `vexmoor-cli`.
// Every device code is confirmed for person@example.org as soon as it is issued, so the
// first poll after the 1-second interval gets the tokens.
//   node oidc.mjs PORT_FILE   writes the port there once listening; ends after 60 s.
import { webcrypto } from 'node:crypto';
import http from 'node:http';
import fs from 'node:fs';

// Node 18 has WebCrypto, but not yet as a global.
if (!globalThis.crypto) globalThis.crypto = webcrypto;
const { default: Provider } = await import('oidc-provider');

const server = http.createServer();
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const { port } = server.address();

const scope = 'openid email offline_access';
const provider = new Provider(`http://127.0.0.1:${port}`, {
  clients: [{
    client_id: 'vexmoor-cli',
    token_endpoint_auth_method: 'none',
    grant_types: ['urn:ietf:params:oauth:grant-type:device_code', 'refresh_token'],
    response_types: [],
    redirect_uris: [],
  }],
  features: { deviceFlow: { enabled: true }, devInteractions: { enabled: false } },
  routes: { device_authorization: '/oauth2/device/code', token: '/oauth2/token' },
  scopes: ['openid', 'email', 'profile', 'offline_access', 'grok-cli:access', 'api:access'],
  claims: { openid: ['sub'], email: ['email'] },
  findAccount: (ctx, sub) => ({ accountId: sub, claims: () => ({ sub, email: 'person@example.org' }) }),
  issueRefreshToken: () => true,
  // The e-mail goes into the ID token itself, where a sign-in reads whose account it is.
  conformIdTokenClaims: false,
  ttl: { DeviceCode: 600, AccessToken: 3600, IdToken: 3600, RefreshToken: 86400, Grant: 86400 },
});
provider.proxy = false;

// The interval RFC 8628 lets the server choose: short, so that the test waits a second.
provider.use(async (ctx, next) => {
  await next();
  if (ctx.path === '/oauth2/device/code' && ctx.status === 200 && ctx.body) ctx.body.interval = 1;
});

provider.on('device_authorization.success', (ctx) => {
  const code = ctx.oidc.entities.DeviceCode;
  const grant = new provider.Grant({ accountId: 'person-1', clientId: 'vexmoor-cli' });
  grant.addOIDCScope(scope);
  grant.save().then(async (grantId) => {
    code.grantId = grantId;
    code.accountId = 'person-1';
    code.authTime = Math.floor(Date.now() / 1000);
    code.scope = scope;
    await code.save();
  });
});

server.on('request', provider.callback());
fs.writeFileSync(process.argv[2], String(port));
setTimeout(() => process.exit(0), 60_000).unref();
setTimeout(() => server.close(), 60_000);
