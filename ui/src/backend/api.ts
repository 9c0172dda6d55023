import { base64ToBytes } from '../desktop/files';
import { pathId } from './address';
import { isServerless } from './settings';
import {
  getJsonAnyStatus,
  isJobFailure,
  jobFailure,
  podRequest,
  pollRunpodJob,
  restBase,
  runpodJob,
  runpodJobStatus,
} from './transport';
import type {
  BackendProfile,
  BuildRequest,
  BuildResult,
  ConsolidationResult,
  Earnings,
  ExtractionStatus,
  PellucorList,
  UploadEmail,
} from './types';

// The backend's calls as the screens use them, each sent to the REST backend or, in serverless
// mode, as the matching job; replies are passed on as the backend gives them, and failures are
// the transport's texts.

function zipObjectUrl(b64: string): string {
  const blob = new Blob([base64ToBytes(b64) as BlobPart], { type: 'application/zip' });
  return URL.createObjectURL(blob);
}

export const backendApi = {
  async health(): Promise<unknown> {
    if (isServerless()) return runpodJob('health');
    const root = restBase().replace('/api/v1', '');
    return getJsonAnyStatus(`${root}/health`);
  },

  async createProject(name: string, userEmail?: string): Promise<{ id: string }> {
    if (isServerless()) {
      return runpodJob('create_project', userEmail ? { name, user_email: userEmail } : { name });
    }
    return podRequest('/projects', { method: 'POST', body: { name } });
  },

  async upsertProfile(profile: BackendProfile): Promise<unknown> {
    if (isServerless()) return runpodJob('upsert_profile', { profile });
    return podRequest('/profile', { method: 'PUT', body: profile });
  },

  async getProfile(email: string): Promise<unknown> {
    if (isServerless()) return runpodJob('get_profile', { email });
    return podRequest(`/profile/${encodeURIComponent(email)}`);
  },

  async ingestEmails(projectId: string, emails: UploadEmail[]): Promise<unknown> {
    if (isServerless()) return runpodJob('ingest_emails', { project_id: projectId, emails });
    return podRequest('/emails/ingest', { method: 'POST', body: { project_id: projectId, emails } });
  },

  async extractBatch(projectId: string): Promise<ExtractionStatus & { task_id: string }> {
    if (isServerless()) {
      const job = await runpodJob('extract_batch', { project_id: projectId }, 'run');
      return { task_id: job?.id, status: 'running', progress: 0, total: 0, error: null };
    }
    return podRequest('/extract/batch', { method: 'POST', body: { project_id: projectId } });
  },

  async extractStatus(taskId: string): Promise<ExtractionStatus> {
    if (isServerless()) {
      const reply = await runpodJobStatus(String(taskId));
      const output = reply?.output ?? {};
      let status = 'running';
      let error: string | null = output.error ?? null;
      if (reply?.status === 'COMPLETED') status = 'done';
      else if (reply?.status === 'FAILED') status = 'error';
      else if (isJobFailure(reply?.status)) {
        status = 'error';
        error = jobFailure(reply).message;
      }
      return {
        task_id: taskId,
        status,
        progress: output.progress ?? 0,
        total: output.total ?? 0,
        error,
        project_id: output.project_id ?? '',
      };
    }
    return podRequest(`/extract/status/${pathId(taskId)}`);
  },

  async consolidateHeuristics(projectId: string): Promise<ConsolidationResult> {
    if (isServerless()) {
      const job = await runpodJob('consolidate', { project_id: projectId }, 'run');
      return pollRunpodJob(String(job?.id));
    }
    return podRequest('/heuristics/consolidate', { method: 'POST', body: { project_id: projectId } });
  },

  async getHeuristics(projectId: string): Promise<unknown> {
    if (isServerless()) return runpodJob('get_heuristics', { project_id: projectId });
    return podRequest(`/heuristics/${pathId(projectId)}`);
  },

  async approveHeuristics(projectId: string, ruleIds: string[]): Promise<unknown> {
    if (isServerless()) return runpodJob('approve_heuristics', { project_id: projectId, rule_ids: ruleIds });
    return podRequest(`/heuristics/${pathId(projectId)}/approve`, { method: 'PUT', body: { rule_ids: ruleIds } });
  },

  async updateHeuristicRule(projectId: string, ruleId: string, condition: string, action: string): Promise<unknown> {
    if (isServerless()) {
      return runpodJob('update_rule', { project_id: projectId, rule_id: ruleId, condition, action });
    }
    return podRequest(`/heuristics/${pathId(projectId)}/rules/${pathId(ruleId)}`, {
      method: 'PUT',
      body: { condition, action },
    });
  },

  async exportFaiss(projectId: string): Promise<unknown> {
    return podRequest('/export/faiss', { method: 'POST', body: { project_id: projectId } });
  },

  async buildPellucor(request: BuildRequest): Promise<BuildResult> {
    if (isServerless()) {
      const job = await runpodJob('build_pellucor', { ...request }, 'run');
      const result: BuildResult = await pollRunpodJob(String(job?.id));
      if (result && typeof result.pellucor_zip_b64 === 'string') {
        return { ...result, download_url: zipObjectUrl(result.pellucor_zip_b64) };
      }
      return result;
    }
    return podRequest('/pellucor/build', { method: 'POST', body: request });
  },

  async clearProjectEmails(projectId: string): Promise<unknown> {
    if (isServerless()) return runpodJob('clear_project_emails', { project_id: projectId });
    return podRequest(`/projects/${pathId(projectId)}/emails`, { method: 'DELETE' });
  },

  async getPellucorEarnings(pellucorId: string): Promise<Earnings> {
    if (isServerless()) return runpodJob('get_pellucor_earnings', { pellucor_id: pellucorId });
    return podRequest(`/pellucor/${pathId(pellucorId)}/earnings`);
  },

  async listPellucors(): Promise<PellucorList> {
    if (isServerless()) return runpodJob('list_pellucors');
    return podRequest('/pellucors');
  },

  async deletePellucor(pellucorId: string): Promise<unknown> {
    if (isServerless()) return runpodJob('delete_pellucor', { pellucor_id: pellucorId });
    return podRequest(`/pellucor/${pathId(pellucorId)}`, { method: 'DELETE' });
  },

  // The same REST address in both modes; the caller fetches it without the API key.
  async downloadExport(exportId: string): Promise<string> {
    return `${restBase()}/export/${pathId(exportId)}/download`;
  },

  async getProcessedMessageIds(projectId: string): Promise<unknown> {
    if (isServerless()) return runpodJob('get_processed_message_ids', { project_id: projectId });
    return podRequest(`/projects/${pathId(projectId)}/processed-message-ids`);
  },

  async markEmailsProcessed(projectId: string, messageIds: string[]): Promise<unknown> {
    if (isServerless()) {
      return runpodJob('mark_emails_processed', { project_id: projectId, message_ids: messageIds });
    }
    return podRequest(`/projects/${pathId(projectId)}/processed-message-ids`, {
      method: 'POST',
      body: { message_ids: messageIds },
    });
  },
};

export type BackendApi = typeof backendApi;
