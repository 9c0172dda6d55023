import { backendApi } from '../../backend/api';
import type { BuildResult, Cost, UploadEmail } from '../../backend/types';
import type { ScrubbedEmail } from '../../desktop/types';

export type Phase = 'uploading' | 'extracting' | 'consolidating' | 'approving' | 'building';

export const PHASES: [Phase, string][] = [
  ['uploading', 'Uploading emails'],
  ['extracting', 'Extracting knowledge'],
  ['consolidating', 'Consolidating'],
  ['approving', 'Approving rules'],
  ['building', 'Building Pellucor'],
];

export interface CloudPipelineInput {
  projectName: string;
  projectId: string | null;
  emails: ScrubbedEmail[];
  userDetails: { name: string; email: string; role?: string; industry?: string; description?: string };
  cost?: Cost;
}

export interface CloudPipelineResult {
  projectId: string;
  exportId: string;
  numVectors: number;
  dimension: number;
  version: string;
  downloadUrl: string;
  pellucorZipB64?: string;
}

export const POLL_INTERVAL_MS = 3000;
// An extraction that reports the same status for this long has stopped: the backend task died
// or the job was lost. Progress of any kind resets the clock.
export const EXTRACTION_STALL_MS = 60 * 60 * 1000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The originals of the replaced personal data stay on this machine: the backend gets the
// placeholders and their positions only.
export function uploadEmail(e: ScrubbedEmail): UploadEmail {
  return {
    from_addr: e.from_scrubbed,
    to_addrs: e.to_scrubbed,
    subject: e.subject_scrubbed,
    body: e.body_scrubbed,
    date: e.date,
    pii_replacements: e.pii_replacements.map((r) => ({
      original: '',
      replacement: r.replacement,
      category: r.category,
      start: r.start,
      end: r.end,
    })),
  };
}

export async function runCloudPipeline(
  input: CloudPipelineInput,
  onProgress: (phase: Phase, detail: string) => void,
): Promise<CloudPipelineResult> {
  const user = input.userDetails;
  onProgress('uploading', 'Syncing profile...');
  await backendApi.upsertProfile({
    email: user.email,
    name: user.name,
    role: user.role,
    industry: user.industry,
    description: user.description,
    rate_per_query: input.cost?.rate,
    currency: input.cost?.currency,
  });

  onProgress('uploading', 'Creating project...');
  const project = await backendApi.createProject(input.projectName, user.email);
  const projectId = project.id;

  onProgress('uploading', 'Uploading emails...');
  await backendApi.ingestEmails(projectId, input.emails.map(uploadEmail));

  onProgress('extracting', 'Starting extraction...');
  const batch = await backendApi.extractBatch(projectId);
  const taskId = batch.task_id;

  let lastSeen = '';
  let lastChange = Date.now();
  for (;;) {
    const status = await backendApi.extractStatus(taskId);
    if (status.status === 'done') break;
    if (status.status === 'error') throw new Error(status.error || 'Extraction failed');
    const seen = JSON.stringify([status.status, status.progress, status.total]);
    if (seen !== lastSeen) {
      lastSeen = seen;
      lastChange = Date.now();
    } else if (Date.now() - lastChange >= EXTRACTION_STALL_MS) {
      throw new Error('Extraction timed out');
    }
    onProgress('extracting', `Extracting knowledge (${status.progress}/${status.total} clusters)`);
    await sleep(POLL_INTERVAL_MS);
  }

  onProgress('consolidating', 'Consolidating knowledge...');
  const consolidated = await backendApi.consolidateHeuristics(projectId);
  const rules = consolidated?.rules ?? [];

  onProgress('approving', 'Approving rules...');
  if (rules.length > 0) await backendApi.approveHeuristics(projectId, rules.map((r) => r.id));

  onProgress('building', 'Building FAISS pellucor...');
  const built: BuildResult = await backendApi.buildPellucor({
    project_id: projectId,
    rules: rules.map((r) => ({ condition: r.condition, action: r.action, confidence: r.confidence })),
    memories: consolidated?.memories ?? [],
    opinions: consolidated?.opinions ?? [],
    communication_style: consolidated?.communication_style ?? {},
    user_details: { role: user.role ?? '', industry: user.industry ?? '', description: user.description ?? '' },
    ...(input.cost ? { cost: input.cost } : {}),
  });

  return {
    projectId,
    exportId: built.export_id,
    numVectors: built.num_vectors,
    dimension: built.dimension,
    version: built.version,
    downloadUrl: built.download_url,
    pellucorZipB64: built.pellucor_zip_b64,
  };
}
